/*
 * These tests write pictures with WriteBitmapFile and check the result byte by byte, through
 * ReadBitmapFile and with outside programs. The writer returns nothing on success and a message on
 * failure, and the failure tests compare that message as well as what is left on disk. Each test
 * works in a temporary folder of its own, so counting the folder's entries shows whether a
 * temporary file stayed behind. Some tests change settings of the whole process, such as the
 * creation mask or the file size limit, and put them back before they end.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "commands/BitmapFile.h"
#include "support/TestSupport.h"

namespace orvo {
namespace {

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Joins four bytes, lowest first: 36 04 00 00 in hex gives 0x436 = 1078. Each byte is widened
// before the shift, since a byte of 128 or more shifted by 24 would not fit a signed int. There is
// no bounds check, so callers make sure of the size first.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

uint32_t Le16(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8;
}

// Every grey level of the capture formats, in a picture whose width needs row padding.
GreyPicture Sample(int w, int h) {
    GreyPicture p(w, h);
    // The level depends on x + y, so neighbouring rows differ and rows stored in the wrong order
    // show up.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.Grey[size_t(y * w + x)] = uint8_t(255 - 17 * ((x + y) % 16));
    // Two marks at the top left, where the pattern would give 255 and 238. Tests look for them to
    // find the picture's first row and its reading direction. Both are levels of the 17-step
    // scale: 255 - 17 * 3 = 204 and 255 - 17 * 9 = 102. The picture must be at least two pixels
    // wide for both to lie in the top row.
    p.Grey[0] = 204;
    p.Grey[1] = 102;
    return p;
}

// Counts direct entries only; a folder counts as one, whatever it holds.
size_t EntriesIn(const std::filesystem::path& dir) {
    return size_t(std::distance(std::filesystem::directory_iterator(dir), {}));
}

TEST(BitmapFile, HeaderFieldsAndBottomUpPaddedRows) {
    test::TempDir dir;
    const std::string path = dir.File("image.bmp");
    const GreyPicture picture = Sample(65, 3);  // 65 bytes a row, padded to 68
    ASSERT_EQ(WriteBitmapFile(path, picture), std::nullopt);

    const std::vector<uint8_t> b = ReadAll(path);
    // File header, info header, 256 palette entries of 4 bytes, then three padded rows: 1078 + 204
    // = 1282 bytes. This must be an ASSERT, because the reads below use fixed offsets.
    ASSERT_EQ(b.size(), 14u + 40u + 1024u + 68u * 3u);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(Le32(b, 2), b.size()) << "file size";
    EXPECT_EQ(Le32(b, 6), 0u) << "reserved";
    EXPECT_EQ(Le32(b, 10), 1078u) << "pixel offset";
    EXPECT_EQ(Le32(b, 14), 40u) << "info header size";
    EXPECT_EQ(Le32(b, 18), 65u);
    EXPECT_EQ(Le32(b, 22), 3u) << "positive height: bottom-up";
    EXPECT_EQ(Le16(b, 26), 1u) << "planes";
    EXPECT_EQ(Le16(b, 28), 8u) << "bits per pixel";
    EXPECT_EQ(Le32(b, 30), 0u) << "no compression";
    EXPECT_EQ(Le32(b, 34), 68u * 3u) << "image size";
    EXPECT_EQ(Le32(b, 38), 2835u);
    EXPECT_EQ(Le32(b, 42), 2835u);
    EXPECT_EQ(Le32(b, 46), 256u);
    EXPECT_EQ(Le32(b, 50), 0u);
    // Entry i holds i in its blue, green and red bytes and 0 in the fourth, so a pixel byte is its
    // own grey level.
    for (uint32_t i = 0; i < 256; ++i)
        ASSERT_EQ(Le32(b, 54 + 4 * i), i | i << 8 | i << 16) << "palette entry " << i;

    // The file's first row is the picture's bottom row; padding bytes are zero.
    for (int x = 0; x < 65; ++x) EXPECT_EQ(b[1078 + size_t(x)], picture.At(x, 2)) << x;
    EXPECT_EQ(b[1078 + 65], 0);
    // The third stored row starts at 1078 + 136 = 1214 and is the picture's row 0.
    EXPECT_EQ(b[1078 + 2 * 68], 204) << "top-left pixel starts the last row";
    EXPECT_EQ(b[1078 + 2 * 68 + 1], 102);
}

TEST(BitmapFile, RoundTripKeepsEveryGreyLevelOfEachFormat) {
    test::TempDir dir;
    // Widths 160 and 132 need no padding, 65 needs three bytes a row and 10 needs two. The widths
    // differ, so each picture gets its own file name.
    for (const auto& [w, h] : {std::pair{160, 240}, {132, 168}, {65, 128}, {10, 10}}) {
        const GreyPicture picture = Sample(w, h);
        const std::string path = dir.File("capture" + std::to_string(w) + ".bmp");
        ASSERT_EQ(WriteBitmapFile(path, picture), std::nullopt);
        const std::optional<GreyPicture> back = ReadBitmapFile(path);
        ASSERT_TRUE(back) << w;
        EXPECT_EQ(back->Width, w);
        EXPECT_EQ(back->Height, h);
        EXPECT_EQ(back->Grey, picture.Grey) << w << " x " << h;
    }
    EXPECT_EQ(EntriesIn(dir.Path()), 4u) << "no temporary file left behind";
}

// A new file gets what the creation mask leaves of 0666, applied by the system; a replaced file
// keeps its own bits. The mask itself is never changed (another thread may be creating a file).
TEST(BitmapFile, NewFileTakesTheMaskAReplacedOneKeepsItsMode) {
    test::TempDir dir;
    const std::string fresh = dir.File("fresh.bmp");
    const std::string existing = dir.Write("image.bmp", std::string(5000, 'x'));
    // The mask set below would cut 0604 down to 0600, so keeping 0604 shows that it was not
    // applied to the replaced file.
    chmod(existing.c_str(), 0604);
    const mode_t old = umask(027);
    EXPECT_EQ(WriteBitmapFile(fresh, Sample(10, 10)), std::nullopt);
    EXPECT_EQ(WriteBitmapFile(existing, Sample(10, 10)), std::nullopt);
    // umask() can only be read by setting it, so this one call both restores the old mask and
    // returns the one the writer left.
    EXPECT_EQ(umask(old), 027u) << "the writer changed the creation mask";
    // Rows of 10 bytes are padded to 12, giving 1198 bytes; any remainder of the 5000 old ones
    // would show in the size.
    EXPECT_EQ(ReadAll(existing).size(), 1078u + 12u * 10u) << "old content fully replaced";
    struct stat st {};
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    // 0666 without the bits of 027 is 0640.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ASSERT_EQ(stat(existing.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
}

// The temporary file beside the target has a name of its own; the longest name a folder takes
// must still leave it room.
TEST(BitmapFile, LongestFileNameStillWrites) {
    test::TempDir dir;
    // 251 + 4 = 255 bytes, the usual limit for one name, so a temporary name made by lengthening
    // the target's would be refused.
    EXPECT_EQ(WriteBitmapFile(dir.File(std::string(251, 'n') + ".bmp"), Sample(2, 2)),
              std::nullopt);
    EXPECT_EQ(EntriesIn(dir.Path()), 1u);
}

TEST(BitmapFile, FailureGivesTheMessageAndLeavesTheTargetAlone) {
    test::TempDir dir;
    // A target that cannot be replaced: a folder that is not empty.
    const std::string folder = dir.File("busy.bmp");
    std::filesystem::create_directory(folder);
    dir.Write("busy.bmp/keep", "k");
    std::optional<std::string> error = WriteBitmapFile(folder, Sample(10, 10));
    ASSERT_TRUE(error);
    // rfind with position 0 tests for a prefix; the system's reason after it is left open here.
    EXPECT_EQ(error->rfind("Cannot create file \"" + folder + "\". ", 0), 0u) << *error;
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // Only busy.bmp itself is counted, not the file inside it.
    EXPECT_EQ(EntriesIn(dir.Path()), 1u) << "temporary file removed";

    const std::string missing = dir.File("no/such/folder/x.bmp");
    error = WriteBitmapFile(missing, Sample(10, 10));
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "Cannot create file \"" + missing + "\". No such file or directory");

    if (geteuid() != 0) {  // root writes into any folder
        const std::string locked = dir.File("locked");
        std::filesystem::create_directory(locked);
        const std::string target = dir.Write("locked/x.bmp", "old");
        // Without write permission on the folder no file can be created beside the target,
        // although the target itself stays writable.
        chmod(locked.c_str(), 0555);
        error = WriteBitmapFile(target, Sample(10, 10));
        // Restored before the assertions, since a failed ASSERT leaves the test at once and the
        // temporary folder could then not be emptied.
        chmod(locked.c_str(), 0755);
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, "Cannot create file \"" + target + "\". Permission denied");
        EXPECT_EQ(ReadAll(target), (std::vector<uint8_t>{'o', 'l', 'd'}));
    }
}

TEST(BitmapFile, FailedWriteKeepsTheOldFile) {
    test::TempDir dir;
    const std::string path = dir.Write("image.bmp", "old picture");
    // Files of this process may grow to 2000 bytes only: the 39478-byte bitmap cannot be written.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Passing the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write fail with "File too large" instead.
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, so an unprivileged process can raise it again.
    small.rlim_cur = 2000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::optional<std::string> error = WriteBitmapFile(path, Sample(160, 240));
    // Limit and handler hold for the whole process, so both go back before an assertion can leave
    // the test.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);

    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "Cannot create file \"" + path + "\". File too large");
    const std::vector<uint8_t> old = ReadAll(path);
    EXPECT_EQ(std::string(old.begin(), old.end()), "old picture");
    EXPECT_EQ(EntriesIn(dir.Path()), 1u) << "temporary file removed";
}

TEST(BitmapFile, ReadsTwentyFourBitBitmaps) {
    // 3 x 2, bottom-up, rows of 9 bytes padded to 12.
    std::vector<uint8_t> b(54 + 24, 0);
    // Only the low byte of each field is set, as all the values are below 256. The file size and
    // image size fields stay 0, and the reader is expected to accept that.
    b[0] = 'B';
    b[1] = 'M';
    b[10] = 54;
    b[14] = 40;
    b[18] = 3;
    b[22] = 2;
    b[26] = 1;
    b[28] = 24;
    const uint8_t bottom[3] = {0, 102, 255}, top[3] = {17, 204, 238};
    for (int x = 0; x < 3; ++x) {
        for (int c = 0; c < 3; ++c) {
            // All three channels get the same value, so the expected grey does not depend on their
            // order or weights.
            b[54 + size_t(x * 3 + c)] = bottom[x];
            b[54 + 12 + size_t(x * 3 + c)] = top[x];
        }
    }
    test::TempDir dir;
    const std::string path = dir.File("rgb.bmp");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    const std::optional<GreyPicture> p = ReadBitmapFile(path);
    ASSERT_TRUE(p);
    // The row stored second comes first, as the picture runs from the top down.
    EXPECT_EQ(p->Grey, (std::vector<uint8_t>{17, 204, 238, 0, 102, 255}));
    // The signature is right but the file ends inside the header.
    EXPECT_FALSE(ReadBitmapFile(dir.Write("junk.bmp", "BMjunk")));
    EXPECT_FALSE(ReadBitmapFile(dir.File("none.bmp")));
}

TEST(BitmapFile, CommonReadersOpenIt) {
    test::TempDir dir;
    const std::string path = dir.File("image.bmp");
    ASSERT_EQ(WriteBitmapFile(path, Sample(160, 240)), std::nullopt);
    // The system's Python carries the imaging library when it is installed; another python3
    // may stand first on the path.
    const std::string python =
        std::system("test -x /usr/bin/python3") == 0 ? "/usr/bin/python3" : "python3";
    // Importing the library is tried first, so its absence leads to the next branch instead of a
    // failure.
    if (std::system((python + " -c 'import PIL' >/dev/null 2>&1").c_str()) == 0) {
        const std::string check =
            python +
            " -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
            "im.load(); assert im.size == (160, 240), im.size; "
            "assert im.convert('L').getpixel((0, 0)) == 204; "
            "assert im.convert('L').getpixel((1, 0)) == 102\" " +
            path;
        EXPECT_EQ(std::system(check.c_str()), 0) << "PIL could not open the bitmap";
    } else if (std::system("command -v file >/dev/null 2>&1") == 0) {
        // A weaker check: it covers the recognised file type, not size or pixels.
        const std::string check = "file -b " + path + " | grep -q 'PC bitmap'";
        EXPECT_EQ(std::system(check.c_str()), 0) << "file(1) does not see a bitmap";
    } else {
        GTEST_SKIP() << "neither PIL nor file(1) available";
    }
}

}  // namespace
}  // namespace orvo
