#pragma once
// Files of the file-reading fuzz targets: one folder per process in memory-backed storage
// where there is one, so an execution costs no disk write.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace orvo::fuzz {

// The process's scratch folder, made at the first call and removed at exit.
inline const std::string& ScratchFolder() {
    static const std::string folder = [] {
        std::string pattern =
            access("/dev/shm", W_OK) == 0 ? "/dev/shm/orvo-fuzz-XXXXXX" : "/tmp/orvo-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        static std::string removed;
        removed = pattern;
        std::atexit([] {
            const std::string command = "rm -rf '" + removed + "'";
            [[maybe_unused]] int status = std::system(command.c_str());
        });
        return pattern;
    }();
    return folder;
}

// Writes bytes to the named file of the scratch folder; its path.
inline std::string WriteScratch(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = ScratchFolder() + "/" + name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) std::abort();
        done += size_t(n);
    }
    close(fd);
    return path;
}

}  // namespace orvo::fuzz
