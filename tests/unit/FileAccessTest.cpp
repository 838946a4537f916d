// The files the program writes, on real files: a replaced file keeps its permission bits but
// no set-user-ID, set-group-ID or sticky bit; a name that is no plain file stays as it was; a
// target near the longest path allowed is written all the same; a pipe nobody reads is never
// waited on.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/FileAccess.h"
#include "platform/Files.h"
#include "support/TestSupport.h"

namespace orvo {
namespace {

std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

int Replace(const std::string& path, const std::string& text) {
    return ReplaceFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

size_t EntriesIn(const std::filesystem::path& folder) {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(ReplaceFile, KeepsThePermissionBitsButNoSpecialBit) {
    test::TempDir dir;
    const struct {
        mode_t before;
        mode_t after;
    } cases[] = {{0640, 0640}, {04755, 0755}, {02750, 0750}, {01777, 0777}, {07700, 0700}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        const std::string path = dir.Write("file.usr", "old");
        ASSERT_EQ(chmod(path.c_str(), c.before), 0);
        ASSERT_EQ(Replace(path, "new"), 0);
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.after);
        EXPECT_EQ(Content(path), "new");
    }
    EXPECT_EQ(EntriesIn(dir.Path()), 1u) << "a temporary file stayed";
}

TEST(ReplaceFile, LeavesWhatIsNoPlainFileAsItWas) {
    test::TempDir dir;
    const std::string fifo = dir.Fifo("out.fifo");
    const std::string folder = dir.File("folder");
    std::filesystem::create_directory(folder);
    EXPECT_EQ(Replace(fifo, "data"), EEXIST);
    EXPECT_EQ(Replace(folder, "data"), EISDIR);
    struct stat st {};
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the fifo was replaced";
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(EntriesIn(dir.Path()), 2u) << "a temporary file stayed";
}

// The path is as long as the system allows; its temporary file beside it would not be, were it
// named by its full path.
TEST(ReplaceFile, TargetNearTheLongestPathAllowed) {
    test::TempDir dir;
    std::string folder = dir.Path().string();
    while (folder.size() < PATH_MAX - 300) folder += "/" + std::string(200, 'd');
    std::filesystem::create_directories(folder);
    const std::string path =
        folder + "/" + std::string(PATH_MAX - 1 - folder.size() - 1 - 4, 'x') + ".usr";
    ASSERT_EQ(path.size(), size_t{PATH_MAX - 1});
    ASSERT_EQ(Replace(path, "block"), 0) << std::strerror(Replace(path, "block"));
    EXPECT_EQ(Content(path), "block");
    EXPECT_EQ(EntriesIn(folder), 1u) << "a temporary file stayed";
}

// A run killed while it wrote (SIGKILL) leaves its hidden temporary file beside the target. The
// next write into that folder removes such leftovers: only plain files of ours with a
// temporary file's name, untouched for a minute; a fresh one may be another run's at work.
TEST(ReplaceFile, RemovesTheLeftoversOfKilledRunsOnly) {
    test::TempDir dir;
    enum class Kind { File, Folder, Link, SecondLink };
    const struct {
        const char* name;
        Kind kind;
        int ageS;
        bool removed;
    } cases[] = {
        {".unit.usr.orvotmp.Ab3dE6gH", Kind::File, 120, true},
        {".screen.bmp.orvotmp.zz09ZZ09", Kind::File, 61 * 60 * 24, true},
        {".unit.usr.orvotmp.Ab3dE6gI", Kind::File, 5, false},  // a run writing it now
        {".unit.usr.orvotmp.Ab3d", Kind::File, 120, false},
        {".unit.usr.orvotmp.Ab3dE6g-", Kind::File, 120, false},
        {"unit.usr.orvotmp.Ab3dE6gH", Kind::File, 120, false},
        {".unit.usr.Ab3dE6gH", Kind::File, 120, false},
        {".unit.usr.orvotmp.Ab3dE6gH.usr", Kind::File, 120, false},
        {".box.orvotmp.Ab3dE6gH", Kind::Folder, 120, false},
        {".link.orvotmp.Ab3dE6gH", Kind::Link, 120, false},
        {".hard.orvotmp.Ab3dE6gH", Kind::SecondLink, 120, false},
    };
    const std::filesystem::path keep = dir.Write("kept.txt", "a file of the user's");
    for (const auto& c : cases) {
        const std::filesystem::path path = dir.Path() / c.name;
        switch (c.kind) {
            case Kind::File:
                dir.Write(c.name, "half");
                break;
            case Kind::Folder:
                std::filesystem::create_directory(path);
                break;
            case Kind::Link:
                std::filesystem::create_symlink(keep, path);
                break;
            case Kind::SecondLink:
                std::filesystem::create_hard_link(keep, path);
                break;
        }
        const timespec times[2] = {{time(nullptr) - c.ageS, 0}, {time(nullptr) - c.ageS, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << c.name;
    }
    ASSERT_EQ(Replace(dir.File("unit.usr"), "block"), 0);
    for (const auto& c : cases) {
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(dir.Path() / c.name)),
                  !c.removed)
            << c.name;
    }
    EXPECT_EQ(Content(dir.File("unit.usr")), "block");
    EXPECT_EQ(Content(keep), "a file of the user's");
}

// A pipe whose reader does not read: the write is given up at once instead of waiting for
// ever, and the room kept for the stream's other writers is left free.
TEST(WriteUnlessFull, APipeNobodyReadsIsNotWaitedOn) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    const int capacity = fcntl(fds[1], F_GETPIPE_SZ);
    ASSERT_GT(capacity, 8192);
    const std::string piece(1000, 'x');
    size_t written = 0;
    const auto start = std::chrono::steady_clock::now();
    while (platform::WriteUnlessFull(fds[1], piece.data(), piece.size(), 4096, 20))
        written += piece.size();
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_LE(written + 4096, static_cast<size_t>(capacity));
    EXPECT_GT(written + 4096 + piece.size(), static_cast<size_t>(capacity)) << "room was left";
    close(fds[0]);
    close(fds[1]);
}

TEST(OpenForAppending, RefusesASymbolicLinkAndAFifoWithoutReader) {
    test::TempDir dir;
    const std::string kept = dir.Write("kept.txt", "keep");
    std::filesystem::create_symlink(kept, dir.File("link"));
    errno = 0;
    EXPECT_EQ(platform::OpenForAppending(dir.File("link")), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(platform::OpenForAppending(dir.Fifo("fifo")), -1);
    EXPECT_EQ(errno, ENXIO);
    const int fd = platform::OpenForAppending(dir.File("report.jsonl"));
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(platform::WriteAll(fd, "line\n", 5));
    platform::CloseFd(fd);
    EXPECT_EQ(Content(dir.File("report.jsonl")), "line\n");
    EXPECT_EQ(Content(kept), "keep");
}

}  // namespace
}  // namespace orvo
