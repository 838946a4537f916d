// The Windows file and process services: UTF-8 paths beyond ASCII reach the wide calls, the
// configuration is found beside the executable, and the clock's pauses sleep.

#include <windows.h>
// The system header names its own file replacer ReplaceFile; ours is orvo::ReplaceFile.
#undef ReplaceFile

#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "commands/BitmapFile.h"
#include "config/IniFile.h"
#include "config/UnitTable.h"
#include "link/Clock.h"
#include "link/Trace.h"
#include "link/serclass.h"
#include "platform/FileAccess.h"
#include "platform/Files.h"

namespace orvo {
namespace {

std::wstring Wide(const std::string& utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, w.data(), n);
    w.resize(size_t(n - 1));
    return w;
}

// A fresh folder under the temporary folder whose name is not ASCII.
class NonAsciiFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
        const int n = WideCharToMultiByte(CP_UTF8, 0, temp, -1, nullptr, 0, nullptr, nullptr);
        std::string base(size_t(n), '\0');
        WideCharToMultiByte(CP_UTF8, 0, temp, -1, base.data(), n, nullptr, nullptr);
        base.resize(size_t(n - 1));
        folder = base +
                 "Pr\xC3\xBC"
                 "fung-\xE6\x97\xA5\xE6\x9C\xAC-" +
                 std::to_string(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryW(Wide(folder).c_str(), nullptr) ||
                    GetLastError() == ERROR_ALREADY_EXISTS);
    }
    void TearDown() override {
        for (const std::string& f : created) DeleteFileW(Wide(f).c_str());
        RemoveDirectoryW(Wide(folder).c_str());
    }
    std::string File(const std::string& name) {
        created.push_back(folder + "\\" + name);
        return created.back();
    }
    // Names in the folder, to see that no temporary file stayed behind.
    std::vector<std::wstring> Listing() {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW((Wide(folder) + L"\\*").c_str(), &data);
        if (find == INVALID_HANDLE_VALUE) return names;
        do {
            const std::wstring name = data.cFileName;
            if (name != L"." && name != L"..") names.push_back(name);
        } while (FindNextFileW(find, &data));
        FindClose(find);
        return names;
    }

    std::string folder;
    std::vector<std::string> created;
};

TEST_F(NonAsciiFolder, ConfigurationWrittenAndReadBackUnderANonAsciiName) {
    const std::string path = File("Ger\xC3\xA4t.ini");
    const std::string text = "[QF100]\r\nDefaultBaud=115200\r\n";
    ASSERT_EQ(ReplaceFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0);
    const std::optional<IniFile> ini = IniFile::Load(path);
    ASSERT_TRUE(ini.has_value());
    EXPECT_EQ(ini->ReadInteger("QF100", "DefaultBaud", 0), 115200);
}

TEST_F(NonAsciiFolder, BitmapReplacesTheOldFileWholeAndByteExact) {
    const std::string path = File(
        "Bildschirm \xE2\x84\x96"
        "1.bmp");
    GreyPicture first(3, 2);
    GreyPicture second(5, 4);
    for (size_t i = 0; i < second.Grey.size(); ++i) second.Grey[i] = uint8_t(i * 12);
    ASSERT_EQ(WriteBitmapFile(path, first), std::nullopt);
    ASSERT_EQ(WriteBitmapFile(path, second), std::nullopt);  // over an existing file

    const std::optional<GreyPicture> back = ReadBitmapFile(path);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->Width, 5);
    EXPECT_EQ(back->Grey, second.Grey);
    // No text-mode translation: the file is exactly the bitmap's size (1078 + 4 rows of 8).
    WIN32_FILE_ATTRIBUTE_DATA info{};
    ASSERT_TRUE(GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &info));
    EXPECT_EQ(info.nFileSizeLow, 1078u + 4 * 8);
    EXPECT_EQ(Listing().size(), 1u) << "a temporary file stayed behind";
}

TEST_F(NonAsciiFolder, ABitmapThatCannotBeCreatedSaysWhyAndLeavesNothing) {
    const std::string path = folder + "\\fehlt\\Bild.bmp";  // no such folder
    const std::optional<std::string> error = WriteBitmapFile(path, GreyPicture(4, 4));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, "Cannot create file \"" + path + "\". No such file or directory");
    EXPECT_TRUE(Listing().empty());
}

// A run ended while it wrote (its task killed) leaves its temporary file beside the target.
// The next write into that folder removes such leftovers: only plain files with a temporary
// file's name, untouched for a minute; a fresh one may be another run's at work.
TEST_F(NonAsciiFolder, TheReplacerRemovesTheLeftoversOfKilledRunsOnly) {
    const struct {
        const char* name;
        bool folder;
        int ageS;
        bool removed;
    } cases[] = {
        {"Ger\xC3\xA4t.usr.orvotmp.00001234abcd", false, 120, true},
        {"screen.bmp.orvotmp.0000ffff0001", false, 86400, true},
        {"~orvotmp.1234abcd", false, 120, true},
        {"Ger\xC3\xA4t.usr.orvotmp.00001234abce", false, 5, false},  // a run writing it now
        {"Ger\xC3\xA4t.usr.orvotmp.1234abcd", false, 120, false},
        {"Ger\xC3\xA4t.usr.orvotmp.00001234abcx", false, 120, false},
        {"Ger\xC3\xA4t.usr.00001234abcd", false, 120, false},
        {"box.orvotmp.00001234abcd", true, 120, false},
    };
    for (const auto& c : cases) {
        const std::wstring path = Wide(folder + "\\" + c.name);
        HANDLE h = INVALID_HANDLE_VALUE;
        if (c.folder) {
            ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << c.name;
            h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        } else {
            created.push_back(folder + "\\" + c.name);
            h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        }
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.name;
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        ULARGE_INTEGER t{};
        t.LowPart = now.dwLowDateTime;
        t.HighPart = now.dwHighDateTime;
        t.QuadPart -= ULONGLONG(c.ageS) * 10000000ull;
        FILETIME then{t.LowPart, t.HighPart};
        EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &then)) << c.name;
        CloseHandle(h);
    }
    const std::string target = File("Ger\xC3\xA4t.usr");
    const uint8_t byte = 0x42;
    ASSERT_EQ(ReplaceFile(target, &byte, 1), 0);
    for (const auto& c : cases) {
        const DWORD attributes = GetFileAttributesW(Wide(folder + "\\" + c.name).c_str());
        EXPECT_EQ(attributes == INVALID_FILE_ATTRIBUTES, c.removed) << c.name;
        if (c.folder) RemoveDirectoryW(Wide(folder + "\\" + c.name).c_str());
    }
}

// The replacer below the window's SAVE and the command line: a device's name, a pipe and a
// folder are no files of ours; nothing is written and no temporary file is made beside them.
TEST_F(NonAsciiFolder, TheReplacerLeavesDevicesPipesAndFoldersAlone) {
    const uint8_t byte = 0x42;
    for (const std::string& name : {std::string("NUL"), folder + "\\com3.bmp",
                                    folder + "\\Lpt2 .usr", std::string("\\\\.\\COM1")}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(KindAt(name), NameKind::DeviceName);
        EXPECT_EQ(ReplaceFile(name, &byte, 1), EEXIST);
    }
    HANDLE server = CreateNamedPipeW(L"\\\\.\\pipe\\orvo-replace-test", PIPE_ACCESS_INBOUND,
                                     PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReplaceFile("\\\\.\\pipe\\orvo-replace-test", &byte, 1), EEXIST);
    CloseHandle(server);
    EXPECT_EQ(KindAt(folder), NameKind::Folder);
    EXPECT_EQ(ReplaceFile(folder, &byte, 1), EISDIR);
    EXPECT_EQ(KindAt(folder + "\\com10.bmp"), NameKind::Missing);
    EXPECT_TRUE(Listing().empty());
}

// What a reader got from a pipe until its writing end closed.
std::string ReadToEnd(HANDLE readEnd) {
    std::string got;
    char buffer[512];
    DWORD n = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0) got.append(buffer, n);
    return got;
}

// A pipe nobody reads does not hold a write for ever: it is given up within its wait (EAGAIN);
// with a reader every line arrives whole and in order, a text-mode descriptor's with "\r\n";
// a reader that has gone is EPIPE.
TEST(WindowsPipe, AWriteNobodyTakesIsGivenUpAndAReadersLinesArriveWhole) {
    HANDLE readEnd, writeEnd;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 4096));
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(writeEnd), _O_WRONLY | _O_BINARY);
    const std::string line = std::string(999, 'x') + "\n";
    int lines = 0;
    const ULONGLONG start = GetTickCount64();
    while (lines < 100 && platform::WriteUnlessFull(fd, line.data(), line.size(), 0, 50)) ++lines;
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_LT(lines, 100) << "a pipe of 4096 bytes took 100000 without a reader";
    EXPECT_LT(GetTickCount64() - start, 2000u);
    platform::CloseFd(fd);
    CloseHandle(readEnd);

    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 4096));
    fd = _open_osfhandle(reinterpret_cast<intptr_t>(writeEnd), _O_WRONLY | _O_TEXT);
    std::string got;
    std::thread reader([&] { got = ReadToEnd(readEnd); });
    std::string sent;
    for (int i = 0; i < 300; ++i) {
        const std::string text = "line " + std::to_string(i) + " " + std::string(90, 'a') + "\n";
        ASSERT_TRUE(platform::WriteUnlessFull(fd, text.data(), text.size(), 0, 1000)) << i;
        sent += text.substr(0, text.size() - 1) + "\r\n";
    }
    platform::CloseFd(fd);
    reader.join();
    EXPECT_EQ(got, sent);
    CloseHandle(readEnd);

    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 4096));
    fd = _open_osfhandle(reinterpret_cast<intptr_t>(writeEnd), _O_WRONLY | _O_BINARY);
    CloseHandle(readEnd);
    EXPECT_FALSE(platform::WriteUnlessFull(fd, line.data(), line.size(), 0, 50));
    EXPECT_EQ(errno, EPIPE);
    platform::CloseFd(fd);
}

// A trace onto a named pipe: no server is nobody to read it; a server that never reads ends
// the trace once, within its waits, and the writer goes on.
TEST(WindowsPipe, ATraceIntoANamedPipeNobodyReadsEndsOnce) {
    const std::string name = "\\\\.\\pipe\\orvo-trace-" + std::to_string(GetCurrentProcessId());
    errno = 0;
    EXPECT_EQ(OpenTraceFile(name), -1);
    EXPECT_EQ(errno, ENXIO);
    HANDLE server = CreateNamedPipeW(Wide(name).c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1,
                                     4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    const int fd = OpenTraceFile(name);
    ASSERT_GE(fd, 0) << errno;
    int failures = 0, error = 0;
    TraceSink sink = MakeFdTraceSink(fd, [&](int e) {
        ++failures;
        error = e;
    });
    const std::string bytes = std::string(200, 'B');
    const ULONGLONG start = GetTickCount64();
    for (uint32_t i = 0; i < 500; ++i) sink(i, TraceEvent::Read, bytes);
    EXPECT_LT(GetTickCount64() - start, 3000u) << "the trace waited for its reader";
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(error, EAGAIN);
    platform::CloseFd(fd);
    CloseHandle(server);
}

// The report appends to a file, to a named pipe whose server is there (a log collector), and
// to nothing else: no server is nobody to read it, a device's name is never opened.
TEST_F(NonAsciiFolder, TheReportAppendsToAFileOrAPipeWithItsReader) {
    const std::string report = File("Bericht.jsonl");
    for (const char* record : {"{\"a\":1}\n", "{\"b\":2}\n"}) {
        const int fd = platform::OpenForAppending(report);
        ASSERT_GE(fd, 0) << errno;
        EXPECT_TRUE(platform::WriteUnlessFull(fd, record, strlen(record), 0, 100));
        platform::CloseFd(fd);
    }
    size_t length = 0;
    std::vector<uint8_t> bytes;
    ASSERT_EQ(ReadPlainFile(report, 1000, 0, bytes, length), FileReadError::None);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "{\"a\":1}\n{\"b\":2}\n");

    errno = 0;
    EXPECT_EQ(platform::OpenForAppending("COM3"), -1);
    EXPECT_EQ(errno, ENODEV);
    const std::string pipe = "\\\\.\\pipe\\orvo-report-" + std::to_string(GetCurrentProcessId());
    EXPECT_EQ(platform::OpenForAppending(pipe), -1);
    EXPECT_EQ(errno, ENXIO);
    HANDLE server = CreateNamedPipeW(Wide(pipe).c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1,
                                     4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    const int fd = platform::OpenForAppending(pipe);
    ASSERT_GE(fd, 0) << errno;
    EXPECT_TRUE(platform::WriteUnlessFull(fd, "{\"c\":3}\n", 8, 0, 100));
    platform::CloseFd(fd);
    EXPECT_EQ(ReadToEnd(server), "{\"c\":3}\n");
    CloseHandle(server);
}

TEST(WindowsProgram, ConfigurationIsLookedForBesideTheExecutable) {
    const std::string exe = platform::ExecutablePath();
    ASSERT_GT(exe.size(), 4u);
    EXPECT_EQ(exe.substr(exe.size() - 4), ".exe");
    EXPECT_EQ(ConfigPathFor(exe), exe.substr(0, exe.size() - 3) + "ini");
    // A dot in a folder name is not the name's extension, whichever separator ends it.
    EXPECT_EQ(ConfigPathFor("C:\\Tools.v2\\OrvoUpdate"), "C:\\Tools.v2\\OrvoUpdate.ini");
    EXPECT_EQ(ConfigPathFor("C:/Tools.v2/OrvoUpdate"), "C:/Tools.v2/OrvoUpdate.ini");
}

TEST(WindowsClock, CountersRunAndADelaySleepsInsteadOfSpinning) {
    Clock& clock = SystemClock();
    ASSERT_GT(clock.PerfFrequency(), 0);
    SerialClass serial;
    FILETIME created, exited, kernel0, user0, kernel1, user1;
    ASSERT_TRUE(GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel0, &user0));
    const uint32_t start = clock.TickCount();
    const int64_t counterStart = clock.PerfCounter();
    serial.Delay(300);
    const uint32_t elapsed = clock.TickCount() - start;
    ASSERT_TRUE(GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel1, &user1));
    EXPECT_GE(elapsed, 301u);
    EXPECT_GE(clock.PerfCounter() - counterStart, clock.PerfFrequency() * 3 / 10);
    auto ticks = [](const FILETIME& f) {
        return (uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime;
    };
    const uint64_t busy100ns = ticks(kernel1) - ticks(kernel0) + ticks(user1) - ticks(user0);
    EXPECT_LT(busy100ns, 1500000u) << "a 300 ms delay kept the processor busy";
}

}  // namespace
}  // namespace orvo
