#pragma once
// Gathers the record of one job from the program that runs it: the counts of its port object
// and protocols, the unit chosen, the file read or written, and the least time of what was
// done. A front end makes one when a job begins and finishes it when the job has ended.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "jobs/JobRecord.h"
#include "jobs/LeastTime.h"
#include "jobs/Sha256.h"

namespace orvo {
class Program;
}

namespace orvo::jobs {

enum class JobKind { Version, Capture, RxTest, Update, UserDataSave, UserDataSend };

// "version", "capture", "rxtest", "update", "userdata save", "userdata send".
const char* CommandName(JobKind kind);

// The traffic of the update the update window would run now: the unit of the last file
// selection, that file's present size, the override as set. Nothing before a file matched a
// unit or when the file cannot be read.
std::optional<JobPlan> PlanChosenUpdate(const Program& program);

class JobRecorder {
  public:
    // Resets the program's counts and starts the clock. file: the file the job reads (update,
    // send: taken now) or writes (capture, save: taken at Finish); empty for none.
    JobRecorder(Program& program, JobKind kind, std::string port, std::string file = {});

    // The traffic the job will need, once what it depends on is known: an update after the
    // file selection, a send once the unit's rate was found, a save once the reply announced
    // its length. Nothing before that, and nothing for the main-window commands.
    std::optional<JobPlan> Plan() const;

    // The unit's version text, when the job asked for it before it began (--check-unit).
    void UnitAnswered(std::string version) { version_ = std::move(version); }

    // The station found the unit before the job: its count on the port and its version text.
    void UnitArrived(uint32_t index, std::string version) {
        unitIndex_ = index;
        UnitAnswered(std::move(version));
    }

    // The record of the job as it ended; confirmed: the unit confirmed it (see JobRecord).
    JobRecord Finish(int exitStatus, std::string result, std::vector<std::string> messages,
                     bool confirmed);

  private:
    std::optional<JobPlan> PlanAsRun() const;

    Program& program_;
    JobKind kind_;
    std::string port_;
    std::string file_;
    std::optional<FileDigest> input_;
    std::optional<uint32_t> unitIndex_;
    std::optional<std::string> version_;
    std::string time_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace orvo::jobs
