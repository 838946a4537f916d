#include "cli/UnitCheck.h"

#include <utility>

#include "program/Program.h"

namespace orvo::cli {

UnitAnswer AskUnitVersion(Program& program, HeadlessApplication& app) {
    TMainScreen& main = program.MainScreen;
    // The exchange's message boxes are the caller's to show or not.
    std::function<void(const MessageRecord&)> shown = std::move(app.OnMessage);
    app.OnMessage = nullptr;
    const size_t before = app.Messages.size();
    main.VersionBitBtnClick();
    UnitAnswer answer;
    answer.Messages.assign(app.Messages.begin() + static_cast<ptrdiff_t>(before),
                           app.Messages.end());
    app.Messages.erase(app.Messages.begin() + static_cast<ptrdiff_t>(before), app.Messages.end());
    app.OnMessage = std::move(shown);
    // VERSION shows the text only when a good reply came; a failure hides the label.
    answer.Answered = answer.Messages.empty() && main.UnitLabel.Visible();
    if (answer.Answered) answer.Version = main.UnitLabel.Caption();
    std::erase_if(answer.Messages, [](const MessageRecord& m) { return m.Text == kTimeoutError; });
    return answer;
}

std::string NoUnitDetail(const std::string& port, int32_t rate) {
    return "no unit answered a version request on " + port + " at " + std::to_string(rate) +
           ": is it connected and switched on, is --unit-type right?";
}

void ReportNoUnit(HeadlessApplication& app, const UnitAnswer& answer, const std::string& port,
                  int32_t rate) {
    for (const MessageRecord& m : answer.Messages)
        app.MessageBox(m.Text, m.Caption, m.Buttons, m.Detail);
    if (answer.Messages.empty())
        app.MessageBox(kTimeoutError, "Error", MsgButtons::OK, NoUnitDetail(port, rate));
}

}  // namespace orvo::cli
