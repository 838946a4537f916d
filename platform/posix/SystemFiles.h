#pragma once
// What the POSIX file services ask of the system's own half (platform/linux/ on Linux).
// ExecutablePath (platform/Files.h) is the half's too.

namespace orvo::posix {

// A new open file description of what fd refers to, opened with flags, so that its flags are
// not shared with other programs holding fd. Does not block. -1 where the system cannot.
int ReopenDescription(int fd, int flags);
// How many bytes the pipe fd holds at most. Does not block. 0 or less when unknown.
int PipeCapacity(int fd);

}  // namespace orvo::posix
