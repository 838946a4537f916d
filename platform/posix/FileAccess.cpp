#include "platform/FileAccess.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <random>

namespace orvo {
namespace {

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }
    // Closes now; false (errno set) when the close reports a failed write.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return close(fd) == 0;
    }

  private:
    int fd_;
};

// O_NONBLOCK lets the opening of a fifo or a device return at once; a plain file's reads and
// writes block as usual once the flag is cleared again.
bool ClearNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool WriteAll(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A temporary file's name: a dot, the start of the target's name, this mark and as many
// random letters or digits. Nothing else the program writes, nor anything a user names, looks
// so; a file of that name that is a minute old is one that a killed run left behind.
constexpr char kTempMark[] = ".orvotmp.";
constexpr size_t kTempLetters = 8;
constexpr time_t kLeftoverAgeS = 60;

bool IsTempName(const char* name) {
    const size_t length = std::strlen(name);
    const size_t mark = sizeof kTempMark - 1;
    if (name[0] != '.' || length < 2 + mark + kTempLetters) return false;
    const char* tail = name + length - kTempLetters;
    if (std::strncmp(tail - mark, kTempMark, mark) != 0) return false;
    for (size_t i = 0; i < kTempLetters; ++i)
        if (!std::isalnum(static_cast<unsigned char>(tail[i]))) return false;
    return true;
}

// Removes the temporary files that runs killed while they wrote (SIGKILL, a power cut) left in
// the folder: plain files of this user with a temporary file's name, untouched for a minute
// (a run that writes one now keeps it fresh). Anything else stays; failures are no concern of
// the write.
void RemoveLeftovers(int folder) {
    const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* entries = fdopendir(listing);
    if (entries == nullptr) {
        close(listing);
        return;
    }
    const time_t now = time(nullptr);
    while (const dirent* entry = readdir(entries)) {
        if (!IsTempName(entry->d_name)) continue;
        struct stat st {};
        if (fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) continue;
        if (now - st.st_mtime < kLeftoverAgeS) continue;
        unlinkat(folder, entry->d_name, 0);
    }
    closedir(entries);
}

// The new content while it is written: a hidden file beside the target, named relative to the
// target's folder (so that a target near the longest path allowed still leaves room for it),
// created with the mode the target is to have so that the system applies the creation mask
// itself. It is closed and removed on every way out unless Keep() was called after it was
// renamed.
class TempFile {
  public:
    TempFile(int folder, const std::string& targetName, mode_t mode) : folder_(folder) {
        static constexpr char kLetters[] =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        std::random_device random;
        std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
        // The name's start only, so that a target name near the longest allowed still leaves
        // room for the dot and the random letters.
        std::string stem = ".";
        stem.append(targetName, 0, 200);
        stem.append(kTempMark);
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = stem;
            for (size_t i = 0; i < kTempLetters; ++i) name.push_back(kLetters[pick(random)]);
            fd_ = openat(folder_, name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd_ >= 0) {
                name_ = std::move(name);
                return;
            }
            if (errno != EEXIST) return;
        }
    }
    ~TempFile() {
        if (fd_ >= 0) close(fd_);
        if (!name_.empty() && !kept_) unlinkat(folder_, name_.c_str(), 0);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int Fd() const { return fd_; }
    const std::string& Name() const { return name_; }
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return close(fd) == 0;
    }
    void Keep() { kept_ = true; }

  private:
    int folder_;
    std::string name_;
    int fd_ = -1;
    bool kept_ = false;
};

}  // namespace

FileReadError ReadPlainFile(const std::string& path, uint64_t maxSize, size_t spare,
                            std::vector<uint8_t>& bytes, size_t& length) {
    Descriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.Get() < 0) return FileReadError::CannotOpen;
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0) return FileReadError::CannotRead;
    if (!S_ISREG(st.st_mode)) return FileReadError::NotPlainFile;
    if (!ClearNonBlocking(fd.Get())) return FileReadError::CannotRead;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size > maxSize || size > SIZE_MAX - spare) return FileReadError::TooLarge;

    try {
        bytes.assign(static_cast<size_t>(size) + spare, 0);
    } catch (const std::bad_alloc&) {
        return FileReadError::NoMemory;
    }
    size_t total = 0;
    while (total < size) {
        const ssize_t got =
            read(fd.Get(), bytes.data() + total, static_cast<size_t>(size) - total);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return FileReadError::CannotRead;
        if (got == 0) break;
        total += static_cast<size_t>(got);
    }
    bytes.resize(total + spare);
    length = total;
    return FileReadError::None;
}

FileReadError InspectPlainFile(const std::string& path, uint64_t& size, int& error) {
    error = 0;
    // A device is not opened at all: opening a serial port's node can change its lines.
    struct stat before {};
    if (stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode))
        return FileReadError::NotPlainFile;
    Descriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.Get() < 0) {
        error = errno;
        return FileReadError::CannotOpen;
    }
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0) {
        error = errno;
        return FileReadError::CannotRead;
    }
    if (!S_ISREG(st.st_mode)) return FileReadError::NotPlainFile;
    size = static_cast<uint64_t>(st.st_size);
    return FileReadError::None;
}

NameKind KindAt(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? NameKind::Missing : NameKind::Unknown;
    if (S_ISREG(st.st_mode)) return NameKind::PlainFile;
    if (S_ISDIR(st.st_mode)) return NameKind::Folder;
    if (S_ISFIFO(st.st_mode)) return NameKind::Fifo;
    if (S_ISSOCK(st.st_mode)) return NameKind::Socket;
    return NameKind::Device;
}

int ReplaceFile(const std::string& path, const uint8_t* data, size_t length) {
    Descriptor folder(open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() < 0) return errno;
    const std::string name = NameOf(path);
    struct stat existing {};
    const bool exists = fstatat(folder.Get(), name.c_str(), &existing, 0) == 0;
    // A device, fifo or socket under the name is no file of ours to replace: it stays.
    if (exists && S_ISDIR(existing.st_mode)) return EISDIR;
    if (exists && !S_ISREG(existing.st_mode)) return EEXIST;
    // An existing file keeps its permission bits, but never the set-user-ID, set-group-ID or
    // sticky bit: the new content is not what the owner once marked so.
    const mode_t keptBits = existing.st_mode & 0777;
    RemoveLeftovers(folder.Get());
    TempFile temp(folder.Get(), name, exists ? keptBits : 0666);
    if (temp.Fd() < 0) return errno;
    // The mask may have narrowed the existing file's own bits; it keeps them all.
    if (exists && fchmod(temp.Fd(), keptBits) != 0) return errno;
    if (!WriteAll(temp.Fd(), data, length)) return errno;
    if (fsync(temp.Fd()) != 0) return errno;
    if (!temp.Close()) return errno;
    if (renameat(folder.Get(), temp.Name().c_str(), folder.Get(), name.c_str()) != 0) return errno;
    temp.Keep();
    // The new name itself must outlive a power cut too.
    fsync(folder.Get());
    return 0;
}

int ProbeReplaceFile(const std::string& path) {
    Descriptor folder(open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() < 0) return errno;
    const TempFile temp(folder.Get(), NameOf(path), 0600);
    return temp.Fd() < 0 ? errno : 0;
}

int OpenTraceFile(const std::string& path) {
    const int fd = open(path.c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    // A fifo's writes must not wait for its reader either (see WriteUnlessFull); a file's
    // writes block as usual.
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) return fd;
    if (!ClearNonBlocking(fd)) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace orvo
