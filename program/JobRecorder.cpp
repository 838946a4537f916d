#include "program/JobRecorder.h"

#include <sys/stat.h>

#include "program/Program.h"
#include "update/UpdateMethods.h"

namespace orvo::jobs {

namespace {

constexpr int32_t kHighestUnprobedRate = 115200;

const unitID_struct* ChosenUnit(const Program& program) {
    const uint32_t index = program.UpdateScreen.UnitIndex;
    if (index >= kMaxUnits || program.MainScreen.UnitIDs[index].UnitName.empty()) return nullptr;
    return &program.MainScreen.UnitIDs[index];
}

UpdateParams ParamsOf(const Program& program, const unitID_struct& unit) {
    const TMainScreen& main = program.MainScreen;
    UpdateParams p;
    p.BlockTransfer = unit.BlockTransfer;
    p.BaudDefault = unit.BaudDefault;
    p.BaudProgram = main.BaudOverride ? unit.BaudDefault : unit.BaudProgram;
    p.StopBits = static_cast<uint16_t>(unit.StopBits);
    p.EraseTimeMs = unit.BlockTransferEraseTime;
    p.BlockTimeMs = unit.BlockTransferBlockTime;
    return p;
}

}  // namespace

std::optional<JobPlan> PlanChosenUpdate(const Program& program) {
    const unitID_struct* unit = ChosenUnit(program);
    if (!unit || program.UpdateScreen.UpdateBitBtn.Enabled() == false) return std::nullopt;
    struct stat info {};
    if (stat(program.UpdateScreen.OpenDialog1.FileName.c_str(), &info) != 0 ||
        !S_ISREG(info.st_mode))
        return std::nullopt;
    return PlanUpdate(ParamsOf(program, *unit), static_cast<uint64_t>(info.st_size));
}

const char* CommandName(JobKind kind) {
    switch (kind) {
        case JobKind::Version:
            return "version";
        case JobKind::Capture:
            return "capture";
        case JobKind::RxTest:
            return "rxtest";
        case JobKind::Update:
            return "update";
        case JobKind::UserDataSave:
            return "userdata save";
        case JobKind::UserDataSend:
            return "userdata send";
    }
    return "";
}

JobRecorder::JobRecorder(Program& program, JobKind kind, std::string port, std::string file)
    : program_(program),
      kind_(kind),
      port_(std::move(port)),
      file_(std::move(file)),
      time_(UtcTimestamp(std::chrono::system_clock::now())),
      start_(std::chrono::steady_clock::now()) {
    TMainScreen& main = program_.MainScreen;
    main.Job = {};
    if (main.Serial) main.Serial->ResetLineCounts();
    if (!file_.empty() && (kind_ == JobKind::Update || kind_ == JobKind::UserDataSend))
        input_ = DigestFile(file_);
}

std::optional<JobPlan> JobRecorder::Plan() const {
    const TMainScreen& main = program_.MainScreen;
    switch (kind_) {
        case JobKind::Update:
            if (const unitID_struct* unit = ChosenUnit(program_); unit && input_)
                return PlanUpdate(ParamsOf(program_, *unit), input_->Size);
            return std::nullopt;
        case JobKind::UserDataSend:
            if (!input_ || !main.Serial) return std::nullopt;
            return PlanUserDataSend(input_->Size, main.Serial->GetBaud());
        case JobKind::UserDataSave:
            if (!main.Job.AnnouncedBytes || !main.Serial) return std::nullopt;
            return PlanUserDataSave(*main.Job.AnnouncedBytes, main.Serial->GetBaud());
        default:
            return std::nullopt;
    }
}

std::optional<JobPlan> JobRecorder::PlanAsRun() const {
    TMainScreen& main = program_.MainScreen;
    const auto counts =
        main.Serial ? main.Serial->LineCounts() : std::map<LineRate, SerialClass::LineCount>{};
    if (kind_ == JobKind::Update) {
        const unitID_struct* unit = ChosenUnit(program_);
        if (!unit || !input_) return std::nullopt;
        UpdateParams p = ParamsOf(program_, *unit);
        // Whether the port took the fast rate shows in what it carried.
        if (p.BaudProgram > kHighestUnprobedRate) {
            p.FastRateOpens = false;
            for (const auto& [rate, count] : counts)
                if (rate.Baud == p.BaudProgram && count.Sent > 0) p.FastRateOpens = true;
        }
        return PlanUpdate(p, input_->Size);
    }
    if (kind_ == JobKind::UserDataSave || kind_ == JobKind::UserDataSend) return Plan();
    // The main-window commands: their bytes at the settings that carried them; no pauses.
    JobPlan plan;
    for (const auto& [rate, count] : counts)
        plan.Steps.push_back({"exchange", rate, count.Sent, count.Received, 0});
    return plan;
}

JobRecord JobRecorder::Finish(int exitStatus, std::string result,
                              std::vector<std::string> messages, bool confirmed) {
    TMainScreen& main = program_.MainScreen;
    JobRecord r;
    r.WallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    r.Time = time_;
    r.Host = HostName();
    r.Port = port_;
    r.Device = main.Serial ? main.Serial->DevicePath(main.Serial->GetPort()) : std::string();
    r.Command = CommandName(kind_);
    if (kind_ == JobKind::Update) {
        if (const unitID_struct* unit = ChosenUnit(program_)) {
            r.Unit = unit->UnitName;
            r.UnitValues = {{"Class", unit->Class},
                            {"Type", unit->Type},
                            {"BaudDefault", unit->BaudDefault},
                            {"BaudProgram", unit->BaudProgram},
                            {"StopBits", unit->StopBits},
                            {"BlockTransfer", unit->BlockTransfer},
                            {"BlockTransferEraseTime", unit->BlockTransferEraseTime},
                            {"BlockTransferBlockTime", unit->BlockTransferBlockTime}};
        }
    }
    if (!file_.empty()) {
        r.File = file_;
        // A file written by the job is described once it is complete.
        const std::optional<FileDigest> digest =
            input_ ? input_ : (exitStatus == 0 ? DigestFile(file_) : std::nullopt);
        if (digest) {
            r.Size = digest->Size;
            r.Sha256 = digest->Sha256;
        }
    }
    if (kind_ == JobKind::Version && exitStatus == 0) r.Version = main.UnitLabel.Caption();
    if (version_) r.Version = version_;
    r.UnitIndex = unitIndex_;
    if (main.Serial)
        for (const auto& [rate, count] : main.Serial->LineCounts()) {
            r.Rates.push_back({rate, count.Sent, count.Received});
            r.BytesSent += count.Sent;
            r.BytesReceived += count.Received;
        }
    // The least time of a transfer holds only for one that ran to its end.
    if (exitStatus == 0)
        if (const std::optional<JobPlan> plan = PlanAsRun()) r.LeastSeconds = plan->LeastSeconds();
    r.Resends = main.Job.Resends;
    r.RetryErrors = main.Job.RetryErrors;
    r.CrcErrors = main.Job.CrcErrors;
    r.Messages = std::move(messages);
    r.Confirmed = confirmed && exitStatus == 0;
    r.Result = std::move(result);
    r.ExitStatus = exitStatus;
    return r;
}

}  // namespace orvo::jobs
