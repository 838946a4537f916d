// The main window's commands against the simulated unit on a pseudo-terminal: version query,
// screen capture with its bitmap, receive test, and the settings dialog.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

#include "app/MainForm.h"
#include "app/SettingsForm.h"
#include "commands/BitmapFile.h"
#include "link/Frame.h"
#include "program/Program.h"
#include "sim/UnitSim.h"
#include "support/TestSupport.h"
#include "ui/HeadlessApplication.h"

namespace orvo {
namespace {

using test::TempDir;

constexpr const char* kIni = "[Quillfern]\n[Zeph]\nBaudDefault=9600\n";

class MainScreenWithUnit : public ::testing::Test {
  protected:
    void StartWith(sim::SimConfig config, bool viaLink = false) {
        if (viaLink) config.LinkPath = dir.File("unit.pty");
        unit = std::make_unique<sim::UnitSim>(std::move(config));
        ASSERT_TRUE(unit->Start());
        Main().ConfigPathOverride = dir.Write("OrvoUpdate.ini", kIni);
        const std::string path = viaLink ? unit->LinkPath() : unit->SlavePath();
        Main().PrepareSerial = [this, path](SerialClass& serial) {
            serial.MapPort(1, path);
            serial.MapPort(3, dir.File("no-com3"));
            serial.SetTrace([this](uint32_t, TraceEvent event, std::string_view) {
                if (event == TraceEvent::Open) ++opens;
            });
        };
        ASSERT_TRUE(program.Create());
        ASSERT_TRUE(Main().Serial->IsOpen());
    }
    TMainScreen& Main() { return program.MainScreen; }
    // Plays the settings dialog: picks the unit type (0 or 1) and a COM port, then OK.
    void ChooseSettings(int unitType, int comPort = 1, bool ok = true) {
        app.OnModal = [=](Form& form) {
            auto& settings = dynamic_cast<TSettingsScreen&>(form);
            settings.RadioGroupUnitType.SetItemIndex(unitType);
            settings.RadioGroupComPort.SetItemIndex(comPort - 1);
            if (ok)
                settings.BitBtnOKClick();
            else
                settings.BitBtnCancelClick();
        };
        Main().SettingsBitBtnClick();
        app.OnModal = nullptr;
    }

    TempDir dir;
    std::unique_ptr<sim::UnitSim> unit;
    HeadlessApplication app;
    Program program{app};
    std::atomic<int> opens{0};  // successful opens of the port
};

TEST_F(MainScreenWithUnit, Version_BothUnitTypes_RequestAtDefaultAnswerAtAlt) {
    struct {
        const char* name;
        sim::SimConfig config;
        int unitType;
        int32_t requestRate, answerRate;
    } cases[] = {{"Quillfern", sim::SimConfig::Quillfern(), 0, 115200, 115200},
                 {"ZephHalvek", sim::SimConfig::ZephHalvek(), 1, 9600, 38400}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir caseDir;
        HeadlessApplication caseApp;
        Program caseProgram(caseApp);
        c.config.VersionText = std::string("Unit ") + c.name;
        sim::UnitSim caseUnit(c.config);
        ASSERT_TRUE(caseUnit.Start());
        TMainScreen& main = caseProgram.MainScreen;
        main.ConfigPathOverride = caseDir.Write("OrvoUpdate.ini", kIni);
        main.PrepareSerial = [&](SerialClass& s) { s.MapPort(1, caseUnit.SlavePath()); };
        ASSERT_TRUE(caseProgram.Create());
        caseApp.OnModal = [&](Form& form) {
            auto& settings = dynamic_cast<TSettingsScreen&>(form);
            settings.RadioGroupUnitType.SetItemIndex(c.unitType);
            settings.BitBtnOKClick();
        };
        main.SettingsBitBtnClick();
        // The port is open again at the new unit type's rate, and the unit has heard it so.
        ASSERT_TRUE(caseUnit.WaitForSetting(c.requestRate, 0, std::chrono::seconds(10)));

        main.VersionBitBtnClick();
        EXPECT_TRUE(caseApp.Messages.empty());
        EXPECT_TRUE(main.UnitLabel.Visible());
        EXPECT_EQ(main.UnitLabel.Caption(), std::string("Unit ") + c.name);
        EXPECT_TRUE(main.VersionBitBtn.Enabled());
        EXPECT_EQ(main.Serial->GetBaud(), c.requestRate) << "back at DefaultBaud";
        EXPECT_TRUE(main.Serial->IsOpen());

        std::vector<sim::Request> heard;
        for (const auto& r : caseUnit.Requests())
            if (r.Heard) heard.push_back(r);
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0].Header, Completed(kVersionRequest));
        EXPECT_EQ(heard[0].Rate, c.requestRate);
        const auto sent = caseUnit.Sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].Rate, c.answerRate);
        EXPECT_FALSE(sent[0].Garbled);
    }
}

TEST_F(MainScreenWithUnit, Version_WrongUnitType_NoReply) {
    StartWith(sim::SimConfig::ZephHalvek());
    // Sent at 115200 to a unit that listens at 9600 and answers at 38400: whether or not the
    // unit makes out the request, no reply is read at 115200.
    Main().VersionBitBtnClick();
    ASSERT_EQ(app.Messages.size(), 1u);
    EXPECT_EQ(app.Messages[0].Text, "Timeout/Error Receiving Data!");
    EXPECT_EQ(app.Messages[0].Caption, "Error");
    EXPECT_FALSE(Main().UnitLabel.Visible());
    EXPECT_EQ(Main().Serial->GetBaud(), 115200);
    EXPECT_TRUE(Main().VersionBitBtn.Enabled());
}

TEST_F(MainScreenWithUnit, Version_TextsAsShown) {
    StartWith(sim::SimConfig::Quillfern());
    struct {
        std::string sent;
        bool ok;
        std::string shown;
    } cases[] = {
        {"V2.07", true, "V2.07"},
        {"", true, ""},
        {std::string("AB\0CD", 5), true, "AB"},
        {"Caf\xE9 \x80", true, "Café €"},
        {std::string(99, 'x'), true, std::string(99, 'x')},
        {std::string(100, 'x'), false, ""},
    };
    for (const auto& c : cases) {
        app.Messages.clear();
        unit->SetVersionText(c.sent);
        Main().UnitLabel.SetCaption("before");
        Main().VersionBitBtnClick();
        EXPECT_EQ(app.Messages.empty(), c.ok) << c.sent.size();
        EXPECT_EQ(Main().UnitLabel.Visible(), c.ok);
        EXPECT_EQ(Main().UnitLabel.Caption(), c.ok ? c.shown : "before");
    }
}

TEST_F(MainScreenWithUnit, Commands_PortCannotOpen_ReportAndSendNothing) {
    unit = std::make_unique<sim::UnitSim>(sim::SimConfig::Quillfern());
    ASSERT_TRUE(unit->Start());
    Main().ConfigPathOverride = dir.Write("OrvoUpdate.ini", kIni);
    Main().PrepareSerial = [this](SerialClass& s) { s.MapPort(1, dir.File("nothing")); };
    ASSERT_TRUE(program.Create());
    EXPECT_TRUE(app.Messages.empty()) << "a failed start-up open shows no message box";
    EXPECT_EQ(Main().UnitLabel.Caption(), "CHECK PORT SETTINGS!");

    using Click = void (TMainScreen::*)();
    for (Click click : {&TMainScreen::VersionBitBtnClick, &TMainScreen::CaptureBitBtnClick,
                        &TMainScreen::RXtestBitBtnClick}) {
        app.Messages.clear();
        Main().UnitLabel.Hide();
        (Main().*click)();
        ASSERT_EQ(app.Messages.size(), 1u);
        EXPECT_EQ(app.Messages[0].Text, "Could Not Open Serial Port!  Check Settings!");
        EXPECT_EQ(app.Messages[0].Caption, "Error");
        EXPECT_TRUE(Main().UnitLabel.Visible());
        EXPECT_EQ(Main().UnitLabel.Caption(), "CHECK PORT SETTINGS!");
        EXPECT_TRUE(Main().VersionBitBtn.Enabled() && Main().CaptureBitBtn.Enabled() &&
                    Main().RXtestBitBtn.Enabled());
    }
    EXPECT_TRUE(unit->Received().empty());
}

// A program of its own with its own unit of a unit type (0 Quillfern, 1 Zeph/Halvek), the
// unit type chosen in the settings dialog; the unit's configuration changed by `adjust` first.
struct UnitTypeRig {
    UnitTypeRig(int unitType, const std::function<void(sim::SimConfig&)>& adjust) {
        Config = unitType == 0 ? sim::SimConfig::Quillfern() : sim::SimConfig::ZephHalvek();
        Config.LinkPath = dir.File("unit.pty");
        adjust(Config);
        Unit = std::make_unique<sim::UnitSim>(Config);
        if (!Unit->Start()) throw std::runtime_error("the simulated unit did not start");
        TMainScreen& main = Main();
        main.ConfigPathOverride = dir.Write("OrvoUpdate.ini", kIni);
        main.PrepareSerial = [this](SerialClass& s) {
            s.MapPort(1, Unit->LinkPath());
            s.SetTrace([this](uint32_t, TraceEvent event, std::string_view) {
                if (event == TraceEvent::Open) ++Opens;
            });
        };
        if (!program.Create()) throw std::runtime_error("the program did not start");
        App.OnModal = [unitType](Form& form) {
            auto& settings = dynamic_cast<TSettingsScreen&>(form);
            settings.RadioGroupUnitType.SetItemIndex(unitType);
            settings.BitBtnOKClick();
        };
        main.SettingsBitBtnClick();
    }
    TMainScreen& Main() { return program.MainScreen; }

    TempDir dir;
    sim::SimConfig Config;
    std::unique_ptr<sim::UnitSim> Unit;
    HeadlessApplication App;
    Program program{App};
    int Opens = 0;
};

// The reply rate is set on the open port: the port is never closed around the reply, so a
// device whose name has gone meanwhile still answers, at either unit type's rates.
TEST_F(MainScreenWithUnit, Version_PortNotReopened_ANameGoneMeanwhileDoesNotMatter) {
    for (const int unitType : {0, 1}) {
        SCOPED_TRACE(unitType);
        UnitTypeRig rig(unitType, [](sim::SimConfig&) {});
        TMainScreen& main = rig.Main();
        const int opensBefore = rig.Opens;
        std::filesystem::remove(rig.Unit->LinkPath());

        main.VersionBitBtnClick();
        EXPECT_TRUE(rig.App.Messages.empty());
        EXPECT_EQ(main.UnitLabel.Caption(), rig.Config.VersionText);
        EXPECT_EQ(rig.Opens, opensBefore) << "the port was opened again";
        EXPECT_TRUE(main.Serial->IsOpen());
        EXPECT_EQ(main.Serial->GetBaud(), main.DefaultBaud);
        EXPECT_TRUE(main.VersionBitBtn.Enabled());
    }
}

// The calling thread runs the moment its clock says so, as on a quiet machine: the lowest
// real-time priority while the scope lasts, where the system allows it. The program never asks
// for it; on a machine busy with other work an ordinary thread may wake milliseconds late, and
// a unit that answers within a millisecond is then missed by any program.
class PromptThread {
  public:
    PromptThread() {
        pthread_getschedparam(pthread_self(), &policy_, &saved_);
        sched_param fifo{};
        fifo.sched_priority = sched_get_priority_min(SCHED_FIFO);
        raised_ = pthread_setschedparam(pthread_self(), SCHED_FIFO, &fifo) == 0;
    }
    ~PromptThread() {
        if (raised_) pthread_setschedparam(pthread_self(), policy_, &saved_);
    }
    PromptThread(const PromptThread&) = delete;
    PromptThread& operator=(const PromptThread&) = delete;

  private:
    int policy_ = SCHED_OTHER;
    sched_param saved_{};
    bool raised_ = false;
};

// A unit that answers half a millisecond after the line has carried the request's last byte,
// at each unit type's answer rate: every answer is heard. The reply rate is set on the open
// port as the line finishes the request, and what came after that is kept.
// An ask whose answer the unit began while the port still had the request's rate found the
// program without a processor for that half millisecond (two cores shared with other tests):
// no program could have heard it, so it is asked again, and only the asks the program was in
// time for count. Any of those that is not heard, and every ask at the unchanged rate, where
// nothing needs to be in time, is a fault.
TEST_F(MainScreenWithUnit, Version_AUnitThatAnswersAtOnceIsHeardEveryTime) {
    for (const int unitType : {0, 1}) {
        SCOPED_TRACE(unitType);
        UnitTypeRig rig(unitType, [](sim::SimConfig& config) {
            config.ProcessingDelayMs = 0;
            config.ProcessingDelayUs = 500;
            config.Pace = true;
            config.PaceInput = true;
        });
        TMainScreen& main = rig.Main();
        HeadlessApplication& caseApp = rig.App;
        const sim::SimConfig& config = rig.Config;

        constexpr int kAsks = 20;
        constexpr int kMostAsks = 3 * kAsks;
        int inTime = 0, heard = 0, late = 0;
        std::string missed;
        const PromptThread prompt;
        for (int i = 0; i < kMostAsks && inTime < kAsks; ++i) {
            caseApp.Messages.clear();
            main.UnitLabel.SetCaption("");
            const size_t sentBefore = rig.Unit->Sent().size();
            main.VersionBitBtnClick();
            // The unit notes its answer once it has written the last byte, which the program
            // may have read a moment before.
            ASSERT_TRUE(rig.Unit->WaitForSent(sentBefore + 1, std::chrono::seconds(5)))
                << "ask " << i << ": the unit heard no request";
            const std::vector<sim::SentReply> sent = rig.Unit->Sent();
            const sim::SentReply& reply = sent.back();
            EXPECT_EQ(reply.Rate, config.AnswerRate);
            if (reply.Garbled) {
                ASSERT_NE(config.AnswerRate, main.DefaultBaud)
                    << "an answer at the request's own rate went garbled";
                ++late;
                continue;
            }
            ++inTime;
            if (caseApp.Messages.empty() && main.UnitLabel.Caption() == config.VersionText)
                ++heard;
            else
                missed += "\nask " + std::to_string(i) + ": " +
                          (caseApp.Messages.empty()
                               ? main.UnitLabel.Caption()
                               : caseApp.Messages[0].Text + " " + caseApp.Messages[0].Detail);
        }
        EXPECT_EQ(heard, inTime) << "answers heard of the asks in time" << missed;
        EXPECT_EQ(inTime, kAsks) << late << " of " << inTime + late
                                 << " answers began before the program had switched: "
                                    "this machine gave the program no processor in time";
    }
}

// Independent grey tables: 16 levels 255 - 17 v, 4 uneven levels, black and white.
uint8_t ExpectedGrey(uint32_t levels, uint8_t value) {
    static const uint8_t four[4] = {255, 204, 102, 0};
    if (levels == 16) return uint8_t(255 - 17 * value);
    if (levels == 4) return four[value];
    return value ? 0 : 255;
}

TEST_F(MainScreenWithUnit, Capture_EachFormatPixelExact_ThenSaved) {
    StartWith(sim::SimConfig::Quillfern());
    for (uint32_t length : {19200u, 5544u, 1040u}) {
        SCOPED_TRACE(length);
        sim::CaptureFormat format{};
        ASSERT_TRUE(sim::FindCaptureFormat(length, format));
        unit->SetCaptureLength(length);
        Main().CaptureBitBtnClick();
        ASSERT_TRUE(app.Messages.empty());
        EXPECT_TRUE(Main().SaveBitBtn.Enabled());
        EXPECT_TRUE(Main().CaptureBitBtn.Enabled());
        EXPECT_EQ(Main().Image1.Width(), int(format.Width));
        EXPECT_EQ(Main().Image1.Height(), int(format.Height));
        const auto& picture = Main().Image1.Picture();
        ASSERT_TRUE(picture.has_value());
        ASSERT_EQ(picture->Width, int(format.Width)) << "a picture of the capture's own size";
        ASSERT_EQ(picture->Height, int(format.Height));
        const std::vector<uint8_t> values = sim::TestPictureValues(format);
        int wrong = 0;
        for (uint32_t x = 0; x < format.Width; ++x)
            for (uint32_t y = 0; y < format.Height; ++y)
                wrong += picture->At(int(x), int(y)) !=
                         ExpectedGrey(format.Levels, values[x * format.Height + y]);
        EXPECT_EQ(wrong, 0);

        const std::string file = dir.File("screen" + std::to_string(length) + ".bmp");
        app.OnFileDialog = [&](FileDialog& dialog) {
            // The dialog offers "image" first, then the name chosen last.
            if (length == 19200) {
                EXPECT_EQ(dialog.FileName, "image");
            }
            EXPECT_EQ(dialog.Filter, "Bitmap (*.bmp)|*.bmp|PNG (*.png)|*.png");
            EXPECT_TRUE(dialog.DialogOptions.OverwritePrompt);
            dialog.FileName = file;
            return true;
        };
        Main().SaveBitBtnClick();
        EXPECT_TRUE(app.Messages.empty());
        const auto saved = ReadBitmapFile(file);
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(saved->Width, picture->Width);
        EXPECT_EQ(saved->Grey, picture->Grey);
    }
}

TEST_F(MainScreenWithUnit, Capture_FailuresAndOddLengths) {
    StartWith(sim::SimConfig::Quillfern());
    unit->SetCaptureLength(1040);
    Main().CaptureBitBtnClick();
    ASSERT_TRUE(Main().Image1.Picture().has_value());
    const GreyPicture before = *Main().Image1.Picture();

    // A damaged reply: message, picture untouched.
    unit->SetFault(sim::Fault::BadPayloadCrc);
    Main().CaptureBitBtnClick();
    ASSERT_EQ(app.Messages.size(), 1u);
    EXPECT_EQ(app.Messages[0].Text, "Timeout/Error Receiving Data!");
    EXPECT_EQ(Main().Image1.Picture()->Grey, before.Grey);

    // An accepted reply of no known length: nothing drawn, no message, SAVE stays enabled.
    app.Messages.clear();
    unit->SetCapturePayload(std::vector<uint8_t>(100, 0xFF));
    Main().CaptureBitBtnClick();
    EXPECT_TRUE(app.Messages.empty());
    EXPECT_EQ(Main().Image1.Picture()->Grey, before.Grey);
    EXPECT_EQ(Main().Image1.Width(), 65);

    // Cancelling the save dialog writes nothing.
    app.OnFileDialog = [](FileDialog&) { return false; };
    Main().SaveBitBtnClick();
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        EXPECT_NE(entry.path().extension(), ".bmp") << entry.path();
}

TEST_F(MainScreenWithUnit, Save_UnwritableFolder_ReportsAndKeepsNothing) {
    StartWith(sim::SimConfig::Quillfern());
    unit->SetCaptureLength(1040);
    Main().CaptureBitBtnClick();
    const std::string file = dir.File("no-such-folder/x.bmp");
    app.OnFileDialog = [&](FileDialog& dialog) {
        dialog.FileName = file;
        return true;
    };
    Main().SaveBitBtnClick();
    ASSERT_EQ(app.Messages.size(), 1u);
    EXPECT_EQ(app.Messages[0].Caption, "Error");
    EXPECT_EQ(app.Messages[0].Text.rfind("Cannot create file \"" + file + "\".", 0), 0u)
        << app.Messages[0].Text;
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(MainScreenWithUnit, RxTest_OneProbeAtThePresentRate_NoReopen) {
    StartWith(sim::SimConfig::Quillfern());
    const int opensBefore = opens;
    Main().RXtestBitBtnClick();
    ASSERT_TRUE(unit->WaitForRequests(1, std::chrono::seconds(2)));
    EXPECT_EQ(opens, opensBefore) << "no close and reopen";
    const auto received = unit->Received();
    ASSERT_EQ(received.size(), 9u);
    const FrameHeader expected = {
        0xAA, 0x55, 0x04,
        0,    0,    0,
        0x5A, 0x3C, Crc8(std::array<uint8_t, 8>{0xAA, 0x55, 4, 0, 0, 0, 0x5A, 0x3C}.data(), 8)};
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(received[i].Value, expected[i]) << i;
    EXPECT_EQ(received[0].Rate, 115200);
    EXPECT_TRUE(app.Messages.empty());
    EXPECT_TRUE(Main().RXtestBitBtn.Enabled());
}

TEST_F(MainScreenWithUnit, Settings_ShowOkCancel) {
    StartWith(sim::SimConfig::Quillfern());
    // The dialog opens on the present values.
    app.OnModal = [](Form& form) {
        auto& s = dynamic_cast<TSettingsScreen&>(form);
        EXPECT_EQ(s.RadioGroupComPort.ItemIndex(), 0);
        EXPECT_EQ(s.RadioGroupUnitType.ItemIndex(), 0);
        EXPECT_FALSE(s.CheckBoxBaudOverride.Checked());
        s.CheckBoxBaudOverride.SetChecked(true);
        s.BitBtnOKClick();
    };
    Main().SettingsBitBtnClick();
    EXPECT_TRUE(Main().BaudOverride);

    ChooseSettings(1);
    EXPECT_EQ(Main().UnitType, 1);
    EXPECT_EQ(Main().DefaultBaud, 9600);
    EXPECT_EQ(Main().AltBaud, 38400);
    EXPECT_EQ(Main().Serial->GetBaud(), 9600) << "reopened at once at the new DefaultBaud";
    EXPECT_TRUE(Main().Serial->IsOpen());

    // CANCEL after changing everything: no field changes, but the port is still reopened
    // and bytes not yet read are lost.
    const int opensBefore = opens;
    unit->UpdateConfig([](sim::SimConfig& c) { c.ListenRates = {9600}; });
    Main().RXtestBitBtnClick();
    for (int i = 0; i < 2000 && Main().Serial->BytesAvailable() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(Main().Serial->BytesAvailable(), 0u) << "the unit answers the probe";
    ChooseSettings(0, 4, /*ok=*/false);
    EXPECT_EQ(Main().UnitType, 1);
    EXPECT_EQ(Main().ComPort, 1);
    EXPECT_EQ(opens, opensBefore + 1);
    EXPECT_TRUE(Main().Serial->IsOpen());
    EXPECT_EQ(Main().Serial->BytesAvailable(), 0u);

    ChooseSettings(0);
    EXPECT_EQ(Main().DefaultBaud, 115200);
    EXPECT_EQ(Main().AltBaud, 115200);

    // A port that does not exist: the choice stands, the label says so, no message box.
    ChooseSettings(0, 3);
    EXPECT_EQ(Main().ComPort, 3);
    EXPECT_EQ(Main().Serial->GetPort(), 3);
    EXPECT_FALSE(Main().Serial->IsOpen());
    EXPECT_EQ(Main().UnitLabel.Caption(), "CHECK PORT SETTINGS!");
    EXPECT_TRUE(Main().UnitLabel.Visible());
    EXPECT_TRUE(app.Messages.empty());
}

}  // namespace
}  // namespace orvo
