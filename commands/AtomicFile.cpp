#include "commands/AtomicFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvo {
namespace {

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string CannotCreate(const std::string& path, int error) {
    return "Cannot create file \"" + path + "\". " + std::strerror(error);
}

// The temporary file: removed and closed on every way out unless Keep() was called.
class TempFile {
  public:
    explicit TempFile(std::string pattern) : path_(std::move(pattern)) {
        fd_ = mkstemp(path_.data());
        created_ = fd_ >= 0;
    }
    ~TempFile() {
        if (fd_ >= 0) close(fd_);
        if (created_ && !kept_) unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int Fd() const { return fd_; }
    const std::string& Path() const { return path_; }
    // Closes the descriptor; false (errno set) when the close reports a failed write.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return close(fd) == 0;
    }
    void Keep() { kept_ = true; }

  private:
    std::string path_;
    int fd_ = -1;
    bool created_ = false;
    bool kept_ = false;
};

// The mode a plainly created file gets. The kernel reports the mask without changing it; only
// where it does not is the mask briefly set and put back.
mode_t CreationMode() {
    mode_t mask = 0;
    bool known = false;
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned value = 0;
        while (!known && std::fgets(line, sizeof line, status))
            known = std::sscanf(line, "Umask: %o", &value) == 1;
        std::fclose(status);
        mask = static_cast<mode_t>(value);
    }
    if (!known) {
        mask = umask(0);
        umask(mask);
    }
    return 0666 & ~mask;
}

}  // namespace

std::optional<std::string> WriteFileAtomically(const std::string& path,
                                               const std::vector<uint8_t>& bytes) {
    TempFile temp(FolderOf(path) + "/.orvo-XXXXXX");
    if (temp.Fd() < 0) return CannotCreate(path, errno);
    if (fchmod(temp.Fd(), CreationMode()) != 0) return CannotCreate(path, errno);

    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(temp.Fd(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return CannotCreate(path, n < 0 ? errno : EIO);
        done += size_t(n);
    }
    if (fsync(temp.Fd()) != 0) return CannotCreate(path, errno);
    if (!temp.Close()) return CannotCreate(path, errno);
    if (rename(temp.Path().c_str(), path.c_str()) != 0) return CannotCreate(path, errno);
    temp.Keep();
    return std::nullopt;
}

}  // namespace orvo
