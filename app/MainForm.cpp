#include "app/MainForm.h"

#include "app/SettingsForm.h"
#include "config/ConfigFolders.h"
#include "config/PortMap.h"
#include "link/Crc.h"
#include "link/Frame.h"

namespace orvo {

TMainScreen::TMainScreen(Application& app, Clock& clock)
    : Form(app, "", 334, 367),
      SaveDialog1(app, FileDialog::Kind::Save, "", "Bitmap (*.bmp)|*.bmp|PNG (*.png)|*.png", "bmp",
                  "image", ".", {.OverwritePrompt = true, .PathMustExist = true}),
      clock_(clock) {}

TMainScreen::~TMainScreen() {
    FormDestroy();
}

void TMainScreen::FormCreate() {
    TickResolutionMs = static_cast<int32_t>(clock_.ClockIncrement100ns() / 10000u + 1u);
    PerfFrequency = clock_.PerfFrequency();
    Caption = kMainCaption;
    SelBlockTransfer = 0;
    BaudOverride = false;

    const std::vector<std::string> configPaths =
        ConfigPathOverride
            ? std::vector<std::string>{*ConfigPathOverride}
            : ConfigSearchPaths(App.ExeName(), UserConfigFolder(), SystemConfigFolder);
    std::string hint = ConfigNameNote(configPaths, ConfigPathOverride.has_value());
    if (!hint.empty()) hint.push_back('\n');
    hint.append(ConfigFileHint(UserConfigFolder()));
    if (!ReadUnitConfiguration(configPaths, App, UnitIDs, &Configuration, hint)) {
        App.Terminate();
        return;
    }

    try {
        Serial = SerialFactory ? SerialFactory() : std::make_unique<SerialClass>(clock_);
    } catch (const std::bad_alloc&) {
        Serial.reset();
    }
    if (!Serial) {
        App.MessageBox("Could Not Create Serial Object!", "Error", MsgButtons::OK);
        App.Terminate();
        return;
    }
    Serial->SetDataListener([&app = App] { app.NotifyData(); });
    // A write that waits for the line keeps the windows live, so that CANCEL can cut it.
    Serial->SetWriteTurn([&app = App] { app.ProcessMessages(); });
    // COMn opens what the user's port map says, read anew at every open.
    Serial->SetStoredPortLookup([this](uint16_t port) {
        return PortMap::Load(PortMapFile).Lookup(port).value_or(std::string());
    });
    if (PrepareSerial) PrepareSerial(*Serial);

    ComPort = 1;
    Serial->SetPort(ComPort);
    UnitType = 0;
    AltBaud = 115200;
    DefaultBaud = 115200;
    SelBaudDefault = 115200;
    SelBaudProgram = 115200;
    Serial->SetBaud(DefaultBaud);
    Serial->SetParity('N');
    SelStopBits = 2;
    Serial->SetStopBits(static_cast<uint16_t>(SelStopBits));
    Serial->SetDataBits(8);
    if (BeforeFirstOpen) {
        BeforeFirstOpen(*this);
        Serial->SetBaud(DefaultBaud);
        Serial->SetPort(ComPort);
    }

    ShowPortState(Serial->Open());

    InitCrc8Table();
    InitCrc16Table();
}

void TMainScreen::FormDestroy() {
    Serial.reset();
}

void TMainScreen::ShowPortState(bool opened) {
    if (opened) {
        UnitLabel.Hide();
    } else {
        UnitLabel.SetCaption(kCheckPortSettings);
        UnitLabel.Show();
    }
}

std::string PortGoneText(const std::string& device) {
    return std::string(kPortGoneOpening) + device +
           " hung up during the job. Plug it in again (\"OrvoUpdate ports\" lists the ports) "
           "and run the job again.";
}

std::string StillSendingText(uint64_t bytes, uint32_t ms) {
    return std::string(kStillSendingOpening) +
           "an earlier answer when the request went: " + std::to_string(bytes) +
           (bytes == 1 ? " byte" : " bytes") + " of it came over " + std::to_string(ms) +
           " ms. Let it finish (until the unit has been quiet for a few seconds) and run the "
           "job again.";
}

std::string TMainScreen::FailureDetail() {
    if (!Serial) return {};
    if (const std::string device = Serial->WentAway(); !device.empty())
        return PortGoneText(device);
    // Bytes that still come without a pause are an earlier answer under way, not this one's.
    Serial->JudgeUnframedRun();
    if (const SerialClass::Leftover l = Serial->StillSending(); l.Bytes != 0)
        return StillSendingText(l.Bytes, l.Ms);
    return {};
}

void TMainScreen::ReportPortFailure(const std::string& settingDetail) {
    ShowPortState(false);
    // Opened anew after the device went away in the middle of the job: that comes first.
    std::string detail = FailureDetail();
    // A setting no port can take (named by its file, line and key) is the reason itself.
    const std::string why =
        settingDetail.empty() ? DescribePortOpenFailure(Serial->LastOpenFailure()) : settingDetail;
    if (!why.empty()) detail += (detail.empty() ? "" : "\n") + why;
    App.MessageBox(kCouldNotOpenPort, "Error", MsgButtons::OK, detail);
}

bool TMainScreen::EnsurePortOpen() {
    // A port whose device went away is opened anew: an adapter plugged in again may be back
    // under another node, and the port map finds it by its stable name.
    if (Serial->IsOpen() && !Serial->PortFailed()) return true;
    Serial->SetBaud(DefaultBaud);
    Serial->SetStopBits(static_cast<uint16_t>(SelStopBits));
    if (!Serial->Open()) {
        ReportPortFailure();
        return false;
    }
    UnitLabel.Hide();
    return true;
}

bool TMainScreen::SwitchRate(int32_t baud, SerialClass::Input input) {
    if (Serial->ChangeBaud(baud, input)) return true;
    // A cut wait (an interrupt) ends the command without a report.
    if (Serial->IsOpen() && !Serial->PortFailed()) return false;
    // A port that failed in the meantime is opened anew, as EnsurePortOpen would.
    Serial->Close();
    Serial->SetBaud(baud);
    if (Serial->Open()) return true;
    // Waiting for a reply on a port that is gone would only end in a time-out.
    ReportPortFailure();
    return false;
}

void TMainScreen::SettingsBitBtnClick() {
    if (SettingsScreen) App.ShowModal(*SettingsScreen);
    Serial->Close();
    Serial->SetBaud(DefaultBaud);
    Serial->SetPort(ComPort);
    ShowPortState(Serial->Open());
}

void TMainScreen::UpdateBitBtnClick() {
    if (UpdateScreen) App.ShowModal(*UpdateScreen);
}

void TMainScreen::UserDataBitBtnClick() {
    if (UserDataScreen) App.ShowModal(*UserDataScreen);
}

uint8_t TMainScreen::ReceiveFrameHeader(uint8_t& command, uint32_t& length, uint32_t timeout) {
    command = 0;
    ReplyAttempt attempt{.Capacity = length, .TimeoutMs = timeout, .Baud = Serial->GetBaud()};
    const auto fail = [&](uint8_t result) {
        attempt.Result = result;
        NoteReply(attempt);
        return result;
    };
    // The time-out counts from the moment the line has carried the request.
    Serial->StartTimerAfterLine(timeout);
    const WakeWhen wake(*Serial, kHeaderSize);
    while (!Serial->TimerExpired() && Serial->BytesAvailable() < kHeaderSize &&
           !Serial->PortFailed())
        App.WaitForEvent(Serial->TimerRemaining());
    attempt.Arrived = Serial->BytesAvailable();
    if (Serial->TimerExpired() || Serial->BytesAvailable() < kHeaderSize)
        return fail(FrameResult::NoHeader);

    FrameHeader header{};
    uint32_t got = kHeaderSize;
    Serial->Read(header.data(), got);
    const HeaderVerdict verdict = DecodeHeader(header, length);
    if (verdict.Result == FrameResult::BadSync) return fail(verdict.Result);
    if (verdict.Result == FrameResult::BadHeaderCrc) {
        ++Job.CrcErrors;
        return fail(verdict.Result);
    }
    command = verdict.Command;
    const uint32_t n = verdict.Length;
    attempt.Command = command;
    attempt.Announced = n;
    if (verdict.Result == FrameResult::TooLong) {
        // The user sees only "Timeout/Error Receiving Data!"; the trace says why.
        Serial->TraceFrame("reply too long: command " + std::to_string(command) + " announces " +
                           std::to_string(n) + " payload bytes, room for " +
                           std::to_string(length));
        length = 0;
        return fail(FrameResult::TooLong);
    }
    length = n;
    return FrameResult::Ok;
}

uint8_t TMainScreen::ReceiveFrame(uint8_t& command, uint8_t* buffer, uint32_t& length,
                                  uint32_t timeout) {
    const uint32_t capacity = length;
    if (const uint8_t result = ReceiveFrameHeader(command, length, timeout);
        result != FrameResult::Ok)
        return result;
    const uint32_t n = length;
    ReplyAttempt attempt{.Command = command,
                         .Announced = n,
                         .Capacity = capacity,
                         .TimeoutMs = timeout,
                         .Baud = Serial->GetBaud()};
    const auto noted = [&](uint8_t result) {
        attempt.Result = result;
        NoteReply(attempt);
        return result;
    };

    // The timer armed for the header still runs: one time-out for the whole frame.
    const WakeWhen wake(*Serial, n + 2);
    while (!Serial->TimerExpired() && Serial->BytesAvailable() < n + 2 && !Serial->PortFailed())
        App.WaitForEvent(Serial->TimerRemaining());
    attempt.Arrived = kHeaderSize + Serial->BytesAvailable();
    if (Serial->TimerExpired() || Serial->BytesAvailable() < n + 2)
        return noted(FrameResult::PayloadTimeout);

    uint32_t taken = n;
    Serial->Read(buffer, taken);
    return noted(CheckReceivedPayload(buffer, n));
}

uint8_t TMainScreen::CheckReceivedPayload(const uint8_t* payload, uint32_t length) {
    const uint8_t high = Serial->ReadByte();
    const uint8_t low = Serial->ReadByte();
    const uint8_t result = CheckPayload(payload, length, high, low);
    if (result == FrameResult::BadPayloadCrc) ++Job.CrcErrors;
    return result;
}

void TMainScreen::HighResDelay(uint32_t microseconds) {
    if (PerfFrequency == 0) return;
    const auto counts = static_cast<int64_t>(static_cast<double>(microseconds) *
                                             static_cast<double>(PerfFrequency) * 0.000001);
    WaitUntilExactly(clock_, clock_.PerfCounter() + counts);
}

}  // namespace orvo
