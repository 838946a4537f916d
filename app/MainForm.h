#pragma once
// TMainScreen: the main window as a model. It reads the configuration, owns the one serial port
// object, holds the state every other window shares, and runs the main-screen commands.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/ConfigFolders.h"
#include "config/IniFile.h"
#include "config/PortMap.h"
#include "config/UnitTable.h"
#include "jobs/JobCounters.h"
#include "link/Clock.h"
#include "link/FrameCodec.h"
#include "link/serclass.h"
#include "ui/Application.h"
#include "ui/Controls.h"

namespace orvo {

class TSettingsScreen;

inline constexpr const char* kMainCaption = "OrvoWare 2004 - v1.40, 03/02/2005";
inline constexpr const char* kCheckPortSettings = "CHECK PORT SETTINGS!";
inline constexpr const char* kCouldNotOpenPort = "Could Not Open Serial Port!  Check Settings!";
inline constexpr const char* kTimeoutError = "Timeout/Error Receiving Data!";
// A transfer whose window has no message of its own for a unit that stops answering ends with
// this one when the port fails (a write refused or stuck, the device gone).
inline constexpr const char* kPortFailed = "Serial Port Failed!  Check Cable!";
// The detail line of a failure whose port's device went away in the middle of the job: it
// names the device (as the port opened it) and says what to do.
inline constexpr std::string_view kPortGoneOpening = "The adapter or its cable went away: ";
std::string PortGoneText(const std::string& device);
inline constexpr std::string_view kStillSendingOpening = "The unit was still sending ";
// "The unit was still sending an earlier answer when the request went: 7902 bytes of it came
// over 690 ms. ...".
std::string StillSendingText(uint64_t bytes, uint32_t ms);

// How one wait for a reply ended, for a front end that tells more than "Timeout/Error
// Receiving Data!" (the command line's detail line).
struct ReplyAttempt {
    uint8_t Result = FrameResult::Ok;
    uint8_t Command = 0;     // of the header, once its checksum held
    uint32_t Announced = 0;  // payload length the header announced, once its checksum held
    uint32_t Capacity = 0;   // room the receiver had for the payload
    uint32_t Arrived = 0;    // bytes the wait saw in the ring when it gave up
    uint32_t TimeoutMs = 0;
    int32_t Baud = 0;  // the rate the port listened at
};

// While a receiver waits for `bytes` in the ring, arrivals short of them do not wake it; the
// port object's default (every arrival wakes) comes back when the wait ends.
class WakeWhen {
  public:
    WakeWhen(SerialClass& serial, uint32_t bytes) : serial_(serial) {
        serial_.SetWakeThreshold(bytes);
    }
    ~WakeWhen() { serial_.SetWakeThreshold(1); }
    WakeWhen(const WakeWhen&) = delete;
    WakeWhen& operator=(const WakeWhen&) = delete;

  private:
    SerialClass& serial_;
};

class TMainScreen : public Form {
  public:
    explicit TMainScreen(Application& app, Clock& clock = SystemClock());
    ~TMainScreen() override;

    // Form events.
    void FormCreate();
    void FormDestroy();

    // Button handlers.
    void SettingsBitBtnClick();
    void VersionBitBtnClick();
    void UpdateBitBtnClick();
    void CaptureBitBtnClick();
    void SaveBitBtnClick();
    void RXtestBitBtnClick();
    void UserDataBitBtnClick();

    // Waits for one reply frame; see FrameResult. Blocks on the application's wait (a user
    // event, a byte arriving, or the deadline) for at most timeout ms; a failed port ends the
    // wait at once as a time-out.
    uint8_t ReceiveFrame(uint8_t& command, uint8_t* buffer, uint32_t& length, uint32_t timeout);
    // The first steps of both receivers: arms the timer with timeout, waits for the 9 header
    // bytes, takes and checks them. FrameResult::Ok with length set to the announced payload
    // length, or the failing result (NoHeader, BadSync, BadHeaderCrc, TooLong) with command and
    // length as the receivers leave them. Blocks like ReceiveFrame.
    uint8_t ReceiveFrameHeader(uint8_t& command, uint32_t& length, uint32_t timeout);
    // The last step of both receivers, once the payload is in `payload` and its CRC-16 waits in
    // the ring: takes the two bytes and checks them (Ok or BadPayloadCrc, counted). Does not
    // block.
    uint8_t CheckReceivedPayload(const uint8_t* payload, uint32_t length);
    // VERSION's and CAPTURE's exchange: `button` off, `request` completed and sent at
    // DefaultBaud, the reply (up to `length` bytes into `reply`) awaited at AltBaud for
    // `timeout` ms, `onAnswer` told whether a whole frame of the request's command came, then
    // DefaultBaud again and `button` on. Nothing when the port cannot be opened. Blocks like
    // ReceiveFrame.
    void RequestAndAnswer(Button& button, FrameHeader request, uint8_t* reply, uint32_t& length,
                          uint32_t timeout, const std::function<void(bool answered)>& onAnswer);
    // Tells OnReply how a receiver's wait ended; the receivers call it once per frame.
    void NoteReply(const ReplyAttempt& attempt) {
        if (OnReply) OnReply(attempt);
    }
    // Waits that many microseconds on the high-resolution counter, exactly: sleeps all but the
    // clock's wake-up error, then watches the counter; returns at once when PerfFrequency is 0.
    void HighResDelay(uint32_t microseconds);

    // Controls.
    Image Image2{"Image2", {0, 0, 334, 367}, 0, 0, 10000, 10000};
    Image Image1{"Image1", {61, 66, 160, 240}, 10, 10, 160, 240};
    Label UnitLabel{"UnitLabel", {56, 8, 91, 24}, "VERSION", clSilver};
    Button SettingsBitBtn{"SettingsBitBtn", {265, 79, 70, 25}, "SETTINGS"};
    Button VersionBitBtn{"VersionBitBtn", {265, 149, 70, 25}, "VERSION"};
    Button UpdateBitBtn{"UpdateBitBtn", {265, 196, 70, 25}, "UPDATE"};
    Button CaptureBitBtn{"CaptureBitBtn", {265, 243, 70, 25}, "CAPTURE"};
    Button SaveBitBtn{"SaveBitBtn", {265, 290, 70, 25}, "SAVE", false};
    Button RXtestBitBtn{"RXtestBitBtn", {265, 336, 70, 25}, "RX TEST"};
    Button UserDataBitBtn{"UserDataBitBtn", {8, 336, 89, 25}, "USER DATA"};
    FileDialog SaveDialog1;

    // State fields shared with the other windows.
    std::unique_ptr<IniFile> IniFileReader;  // only while the configuration is read
    // The unit table of this program; empty until FormCreate fills it.
    UnitTable UnitIDs{};
    // The file the table came from and the lines of it that did not read as written.
    ConfigReading Configuration;
    std::unique_ptr<SerialClass> Serial;
    uint16_t ComPort = 0;
    int32_t DefaultBaud = 0;
    int32_t AltBaud = 0;
    int32_t SelBaudDefault = 0;
    int32_t SelBaudProgram = 0;
    uint8_t UnitType = 0;
    int16_t SelStopBits = 0;
    int32_t SelBlockTransfer = 0;
    int32_t SelEraseTime = 0;  // used unsigned
    int32_t SelBlockTime = 0;
    int32_t TickResolutionMs = 0;
    int64_t PerfFrequency = 0;
    bool BaudOverride = false;
    // What the running job has counted (reset by the front end).
    jobs::JobCounters Job;

    // The other windows, set by the program entry when it creates them.
    TSettingsScreen* SettingsScreen = nullptr;
    Form* UpdateScreen = nullptr;
    Form* UserDataScreen = nullptr;

    // Start-up choices of a front end, applied by FormCreate: the configuration file (default:
    // the first found beside the executable, in the user's configuration folder, in
    // SystemConfigFolder), how the port object is made (default: a SerialClass on this
    // screen's clock), and a hook that runs on the new port object before it is first opened
    // (port mapping, trace).
    std::optional<std::string> ConfigPathOverride;
    std::string SystemConfigFolder{kSystemConfigFolder};
    std::function<std::unique_ptr<SerialClass>()> SerialFactory;
    std::function<void(SerialClass&)> PrepareSerial;
    // The user's port map (default: ports.ini in the user's configuration folder).
    std::string PortMapFile = PortMap::DefaultFile();
    // Settings of a headless run, applied like the settings dialog's OK before the port is
    // first opened.
    std::function<void(TMainScreen&)> BeforeFirstOpen;
    // Watches every reply wait of the receivers (nothing when unset).
    std::function<void(const ReplyAttempt&)> OnReply;

    Clock& GetClock() { return clock_; }

    // The detail of a failure that the link can explain: the port's device went away in the
    // middle of the job (SerialClass::WentAway: "The adapter or its cable went away:
    // /dev/ttyUSB0 hung up during the job. ..."), or the last request went while the unit was
    // still sending an earlier answer (SerialClass::StillSending: "The unit was still sending
    // ..."). Empty otherwise. Blocks only while bytes still come, for at most
    // SerialClass::kQuietWaitMs (JudgeUnframedRun).
    std::string FailureDetail();

    // After a failed Open: "CHECK PORT SETTINGS!" on UnitLabel and the message box "Could Not
    // Open Serial Port!  Check Settings!", with the device, the reason and the fix as its
    // detail (or `detail` when given). Blocks on the message box.
    void ReportPortFailure(const std::string& detail = {});

  private:
    // Opens a closed port at DefaultBaud / SelStopBits as the commands do; false after the
    // "CHECK PORT SETTINGS!" report.
    bool EnsurePortOpen();
    // Once the line has carried the request, the port goes to the given rate without being
    // closed, so that a reply that follows at once is not lost (ChangeBaud); a port that failed
    // meanwhile is opened anew. On failure reports like EnsurePortOpen; a cut wait (an
    // interrupt) is no failure to report. False unless the port is open at the rate. Back at
    // the request's rate after the exchange, Input::Drop empties the input as the reopening
    // there did.
    bool SwitchRate(int32_t baud, SerialClass::Input input = SerialClass::Input::Keep);
    void ShowPortState(bool opened);
    void DrawCapture(const uint8_t* payload, uint32_t length);

    Clock& clock_;
};

}  // namespace orvo
