// Each test program runs on a profile of its own: before main, HOME and the XDG folders are
// pointed at new empty folders, which go again when the program ends. No test reads or writes
// the settings of whoever runs it (the port map, Qt's own settings such as the file dialog's
// history), none sees what another test left, and the programs a test starts inherit the
// same folders.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

class FreshProfile {
  public:
    FreshProfile() : owner_(getpid()) {
        std::error_code error;
        std::string pattern =
            (std::filesystem::temp_directory_path(error) / "orvo-profile-XXXXXX").string();
        if (error || !mkdtemp(pattern.data())) {
            std::perror("cannot make the test's profile folder");
            std::abort();
        }
        root_ = pattern;
        const struct {
            const char* variable;
            const char* folder;
        } folders[] = {{"HOME", "home"},
                       {"XDG_CONFIG_HOME", "config"},
                       {"XDG_CACHE_HOME", "cache"},
                       {"XDG_DATA_HOME", "data"},
                       {"XDG_STATE_HOME", "state"}};
        for (const auto& f : folders) {
            const std::filesystem::path path = root_ / f.folder;
            std::filesystem::create_directory(path, error);
            if (error || setenv(f.variable, path.c_str(), 1) != 0) {
                std::perror("cannot set up the test's profile folder");
                std::abort();
            }
        }
    }
    ~FreshProfile() {
        // A forked child that exits leaves the folder to its parent.
        if (getpid() != owner_) return;
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    FreshProfile(const FreshProfile&) = delete;
    FreshProfile& operator=(const FreshProfile&) = delete;

  private:
    pid_t owner_;
    std::filesystem::path root_;
};

const FreshProfile profile;

}  // namespace
