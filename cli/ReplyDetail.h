#pragma once
// The command line's detail line under "Timeout/Error Receiving Data!": which of the reply
// faults it was (no answer at all, a bad checksum, bytes that were no frame, an answer too
// long, one that stopped short, an answer to something else), and for no answer what to check.

#include <string>
#include <string_view>
#include <vector>

#include "app/MainForm.h"

namespace orvo::cli {

// The waits since the last frame the job accepted, so that the detail speaks of the ones
// that failed.
class ReplyWatch {
  public:
    void Note(const ReplyAttempt& attempt);
    // The detail for the message shown now, then forgets the waits; empty when there were none.
    // unitType: the --unit-type in force, named in the advice when nothing answered a command
    // whose rates it sets. silentNote: a line added when nothing answered at all (which device
    // a COM port opened by default).
    std::string TakeDetail(bool unitTypeSetsRates, std::string_view unitType,
                           std::string_view silentNote = {});
    void Clear() { attempts_.clear(); }

  private:
    std::vector<ReplyAttempt> attempts_;
};

}  // namespace orvo::cli
