#pragma once
// The files the program reads and writes (configuration, firmware, user data, bitmaps, the wire
// trace), through the platform's own calls. Nothing here waits for a fifo's other end or a
// device: a file to read must be a plain file, and a file written appears whole or not at all.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvo {

enum class FileReadError { None, CannotOpen, NotPlainFile, TooLarge, CannotRead, NoMemory };

// Reads the plain file at path whole: bytes holds its content followed by `spare` zero bytes,
// and length is the number of bytes read (fewer than its size when the file shrank meanwhile).
// A fifo, device or folder is NotPlainFile at once, without waiting for a writer; a file larger
// than maxSize is TooLarge and nothing is read. Blocks only for the reading itself.
FileReadError ReadPlainFile(const std::string& path, uint64_t maxSize, size_t spare,
                            std::vector<uint8_t>& bytes, size_t& length);

// Opens the file at path for reading as ReadPlainFile would, without reading it: None with its
// size, or why not (CannotOpen, NotPlainFile, CannotRead) with the errno of the failing step
// in error (0 for NotPlainFile). Never waits for a fifo's writer. Does not block otherwise.
FileReadError InspectPlainFile(const std::string& path, uint64_t& size, int& error);

// Replaces the file at path by the length bytes at data in one step: they go into a temporary
// file beside it, are flushed to disk and renamed over it, so path holds either all of its
// former content or all of the new. The temporary file is gone on every way out. A new file
// gets the permissions any plainly created file gets (the creation mask applied by the
// system, never changed here); an existing plain file keeps its permission bits, but not the
// set-user-ID, set-group-ID or sticky bit. Anything else under the name (a device, fifo or
// socket, and on Windows a device name: EEXIST; a folder: EISDIR) is left as it was, and no
// byte goes to a device. Temporary files that killed runs left in the folder (our own
// temporary-file name, untouched for a minute) are removed first. 0 on success, else the
// errno of the step that failed.
int ReplaceFile(const std::string& path, const uint8_t* data, size_t length);

// Whether ReplaceFile could write path's folder: the temporary file it would create beside
// the target is created and removed again, so that whatever stops a write (permissions, a
// read-only file system, an access list; for root as for anyone) answers. 0 when it could,
// else the errno of the failed creation. Touches nothing under path itself. Blocks only for
// the creation and removal.
int ProbeReplaceFile(const std::string& path);

// What stands under a name the program is to write, found without opening a device.
// DeviceName: on Windows a name the system keeps for a device whatever the folder holds (NUL,
// CON, com3.bmp, LPT1 .txt, \\.\COM3, ...). Unknown: it could not be learnt (the write then
// says why it fails).
enum class NameKind { Missing, PlainFile, Folder, Fifo, Socket, Device, DeviceName, Unknown };
NameKind KindAt(const std::string& path);

// Opens path for the wire trace: created or emptied, never through a symbolic link, and without
// waiting for the reader of a fifo (no reader: an error); a fifo's writes do not wait either
// (write it with WriteUnlessFull). A descriptor for writing, or -1 with errno set.
int OpenTraceFile(const std::string& path);

}  // namespace orvo
