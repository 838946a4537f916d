#include "exe/WindowModule.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/Files.h"

namespace orvo {
namespace {

// The places the module is looked for, in order: beside the executable, then in the folder
// the install rules put it in (ORVO_WINDOW_MODULE_DIR, relative to the executable's folder).
// Only these: no search path of the environment can bring in another module.
std::vector<std::filesystem::path> ModulePlaces() {
    const std::filesystem::path exe = platform::ExecutablePath();
    if (exe.empty()) return {};
    const std::filesystem::path folder = exe.parent_path();
    std::vector<std::filesystem::path> places{folder / ORVO_WINDOW_MODULE};
    places.push_back((folder / ORVO_WINDOW_MODULE_DIR / ORVO_WINDOW_MODULE).lexically_normal());
    return places;
}

// Reads `length` bytes at `offset` whole; false at the file's end or on an error.
bool ReadAt(int fd, void* buffer, size_t length, uint64_t offset) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (length > 0) {
        const ssize_t got = pread(fd, bytes, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        length -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

// The loader maps the module's file: a file shorter than its own headers say (a copy cut
// short) would be mapped past its end, and the first touch of a missing page kills the program
// with SIGBUS. So the file's size is checked against every extent its headers give before it
// is loaded: the program headers' table and the file part of each segment, the section
// headers' table and the file part of each section. Empty when it fits (or is no module of
// this machine's kind at all: the loader then says what it is); otherwise why it is damaged.
std::string DamageOf(const std::filesystem::path& place) {
    const int fd = open(place.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0) return {};
    const auto size = static_cast<uint64_t>(st.st_size);
    const auto cut = [&](uint64_t needed) {
        return "the module is damaged: it holds " + std::to_string(size) +
               " bytes, its headers need " + std::to_string(needed) + "; install it again";
    };
    ElfW(Ehdr) header{};
    if (size < EI_NIDENT) return {};
    if (!ReadAt(fd, header.e_ident, EI_NIDENT, 0)) return {};
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return {};
    // Another class or byte order is no module of this program: the loader says so.
    const unsigned char ownClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
    if (header.e_ident[EI_CLASS] != ownClass) return {};
    if (size < sizeof header) return cut(sizeof header);
    if (!ReadAt(fd, &header, sizeof header, 0)) return {};
    uint64_t needed = sizeof header;
    const auto extent = [&needed](uint64_t offset, uint64_t length) {
        // An extent that overflows is no extent the file can hold.
        const uint64_t end = offset + length < offset ? UINT64_MAX : offset + length;
        needed = std::max(needed, end);
    };
    if (header.e_phnum != 0) {
        if (header.e_phentsize != sizeof(ElfW(Phdr)))
            return "the module is damaged: its program headers are not of this machine";
        extent(header.e_phoff, uint64_t{header.e_phnum} * sizeof(ElfW(Phdr)));
        if (needed > size) return cut(needed);
        for (uint16_t i = 0; i < header.e_phnum; ++i) {
            ElfW(Phdr) segment{};
            if (!ReadAt(fd, &segment, sizeof segment, header.e_phoff + i * sizeof segment))
                return cut(needed);
            extent(segment.p_offset, segment.p_filesz);
        }
    }
    if (header.e_shnum != 0) {
        if (header.e_shentsize != sizeof(ElfW(Shdr)))
            return "the module is damaged: its section headers are not of this machine";
        extent(header.e_shoff, uint64_t{header.e_shnum} * sizeof(ElfW(Shdr)));
        if (needed > size) return cut(needed);
        for (uint16_t i = 0; i < header.e_shnum; ++i) {
            ElfW(Shdr) section{};
            if (!ReadAt(fd, &section, sizeof section, header.e_shoff + i * sizeof section))
                return cut(needed);
            if (section.sh_type != SHT_NOBITS) extent(section.sh_offset, section.sh_size);
        }
    }
    return needed > size ? cut(needed) : std::string();
}

}  // namespace

bool RunWindowModule(int argc, char** argv, int& status) {
    const std::vector<std::filesystem::path> places = ModulePlaces();
    std::string why = "the program's own path is unknown";
    for (const std::filesystem::path& place : places) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(place, error)) {
            why = place.string() + ": not found";
            continue;
        }
        const std::string damage = DamageOf(place);
        if (!damage.empty()) {
            why = place.string() + ": " + damage;
            break;
        }
        // Every symbol now, so that a module that does not fit this program says so here and
        // not in the middle of a job.
        void* module = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* reason = dlerror();
            why = reason != nullptr ? reason : place.string() + ": cannot be loaded";
            break;
        }
        const auto entry = reinterpret_cast<WindowModuleEntry>(dlsym(module, kWindowModuleEntry));
        if (entry == nullptr) {
            why = place.string() + ": no window entry";
            break;
        }
        // The module stays loaded until the program ends: the window's objects may outlive
        // the entry in handlers the framework runs at exit.
        status = entry(argc, argv);
        return true;
    }
    std::cerr << "The window cannot be opened (" << why << "); give a command (OrvoUpdate --help)"
              << std::endl;
    return false;
}

}  // namespace orvo
