#pragma once
// Files the program writes are complete or untouched: the bytes go to a temporary file beside
// the target, are flushed to disk, and only then take the target's name in one step.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvo {

// Writes bytes to path through a temporary file in the same folder, renamed over path once
// complete and synced (ReplaceFile). nullopt on success; otherwise the text for the message
// box, e.g. Cannot create file "x.bmp". Permission denied -- and the target is left as it was.
// A new file gets the mode a plainly created one would; a replaced one keeps its own.
std::optional<std::string> WriteFileAtomically(const std::string& path,
                                               const std::vector<uint8_t>& bytes);

}  // namespace orvo
