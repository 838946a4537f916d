// The least time of each protocol against hand-computed figures, the digest against the
// published test vectors, and the record's JSON line.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "jobs/JobRecord.h"
#include "jobs/LeastTime.h"
#include "jobs/Sha256.h"
#include "support/TestSupport.h"
#include "update/UpdateMethods.h"

namespace orvo {
namespace {

using jobs::JobPlan;
using jobs::UpdateParams;

TEST(LeastTime, EachProtocolAgainstHandComputedFigures) {
    // Eleven bits a character with 2 stop bits, ten with 1.
    struct {
        const char* name;
        JobPlan plan;
        double seconds;
        int32_t mainBaud;
    } cases[] = {
        // Header, image and CRC, the shortest acknowledgement; the pause after the header.
        {"StreamSameRate", PlanUpdate({0, 115200, 115200, 2, 900, 40}, 10000),
         (9 + 10002 + 11) * 11 / 115200.0 + 0.5, 115200},
        // The set-baud frame at the default rate and the sleep after it come first.
        {"StreamSetBaud", PlanUpdate({0, 115200, 57600, 1, 0, 0}, 1000),
         14 * 10 / 115200.0 + 0.25 + (9 + 1002 + 11) * 10 / 57600.0 + 0.5, 57600},
        // A fast rate the port refuses: everything at the default rate, no set-baud frame.
        {"StreamFastRateRefused",
         PlanUpdate({0, 115200, 460800, 1, 0, 0, /*FastRateOpens=*/false}, 1000),
         (9 + 1002 + 11) * 10 / 115200.0 + 0.5, 115200},
        // Blocks of 256, 256 and 88 bytes, each with its CRC and a pause; erase 250 -> 200 ms.
        {"PacedBlocks", PlanUpdate({1, 9600, 38400, 1, 250, 20}, 600),
         9 * 10 / 9600.0 + 0.2 + 606 * 10 / 38400.0 + 3 * 0.020, 38400},
        // Two numbered blocks of 1028 bytes, their pauses, the final 1.5 s.
        {"NumberedBlocks", PlanUpdate({2, 115200, 230400, 1, 1000, 30}, 1025),
         9 * 10 / 115200.0 + 1.0 + 2056 * 10 / 230400.0 + 2 * 0.030 + 1.5, 230400},
        {"NumberedBlocksAt115200",
         PlanUpdate({3, 115200, 230400, 1, 1000, 30, /*FastRateOpens=*/false}, 1025),
         9 * 10 / 115200.0 + 1.0 + 2056 * 10 / 115200.0 + 2 * 0.030 + 1.5, 115200},
        // No block, no final wait; a negative erase time makes no wait.
        {"NumberedEmptyImage", PlanUpdate({2, 115200, 115200, 1, -500, 30}, 0), 9 * 10 / 115200.0,
         115200},
        {"NoProtocol", PlanUpdate({4, 115200, 115200, 1, 100, 10}, 5000), 0.0, 0},
        // The unanswered probe at 9600 costs its 750 ms; then probe, reply, request, reply.
        {"SaveAt115200", jobs::PlanUserDataSave(1000, 115200),
         9 * 11 / 9600.0 + 0.75 + (9 + 11) * 11 / 115200.0 + (9 + 1011) * 11 / 115200.0, 115200},
        {"SaveAt9600", jobs::PlanUserDataSave(1000, 9600),
         (9 + 11) * 11 / 9600.0 + (9 + 1011) * 11 / 9600.0, 9600},
        {"SendAt115200", jobs::PlanUserDataSend(100, 115200),
         9 * 11 / 9600.0 + 0.75 + (9 + 11) * 11 / 115200.0 + (9 + 102) * 11 / 115200.0, 115200},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(c.plan.LeastSeconds(), c.seconds, 1e-9) << c.name;
        EXPECT_EQ(c.plan.MainRate().Baud, c.mainBaud) << c.name;
    }
}

TEST(LeastTime, EstimateText) {
    EXPECT_EQ(jobs::EstimateText(jobs::PlanUserDataSend(280000, 115200)), "about 27 s at 115200");
    EXPECT_EQ(jobs::EstimateText(jobs::PlanUserDataSend(100, 9600)), "about 0.2 s at 9600");
}

TEST(Sha256, PublishedVectors) {
    const std::string abc = "abc";
    const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(jobs::Sha256Hex(nullptr, 0),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(jobs::Sha256Hex(reinterpret_cast<const uint8_t*>(abc.data()), abc.size()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(jobs::Sha256Hex(reinterpret_cast<const uint8_t*>(two.data()), two.size()),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // A million bytes in uneven pieces, across block boundaries.
    jobs::Sha256 sha;
    const std::vector<uint8_t> a(1000000, 'a');
    for (size_t done = 0, piece = 1; done < a.size(); done += piece, piece = piece * 3 % 997 + 1)
        sha.Update(a.data() + done, std::min(piece, a.size() - done));
    EXPECT_EQ(sha.FinishHex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");

    test::TempDir dir;
    const std::string file = dir.Write("abc.bin", abc);
    const auto digest = jobs::DigestFile(file);
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->Size, 3u);
    EXPECT_EQ(digest->Sha256, jobs::Sha256Hex(reinterpret_cast<const uint8_t*>("abc"), 3));
    EXPECT_FALSE(jobs::DigestFile(dir.File("missing.bin")));
    EXPECT_FALSE(jobs::DigestFile(dir.Path().string())) << "a folder is not a file";
}

TEST(JobRecord, JsonLineKeysNullsAndEscapes) {
    jobs::JobRecord r;
    r.Time = "2026-12-21T01:02:03.456Z";
    r.Port = "COM3";
    r.Command = "version";
    r.Version = std::string("V1.0\x1b[2J\n\xff", 10);
    r.Rates = {{{115200, 2}, 9, 0}, {{57600, 2}, 0, 30}};
    r.BytesSent = 9;
    r.BytesReceived = 30;
    r.WallSeconds = 0.5;
    r.LeastSeconds = 0.25;
    r.Messages = {"Timeout/Error Receiving Data!"};
    r.ExitStatus = 1;
    const std::string line = jobs::ToJsonLine(r);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << "control characters escaped: " << line;
    const nlohmann::json j = nlohmann::json::parse(line);
    for (const char* key : {"time", "port", "device", "command", "file", "size", "sha256",
                            "version", "unit_index", "bytes_sent", "bytes_received", "wall_s",
                            "least_s", "resends", "crc_errors", "messages", "exit_status"})
        EXPECT_TRUE(j.contains(key)) << key;
    EXPECT_TRUE(j["file"].is_null());
    EXPECT_TRUE(j["size"].is_null());
    EXPECT_TRUE(j["unit_index"].is_null()) << "a job typed by hand has no station unit";
    EXPECT_EQ(j["bytes_received"], 30);
    EXPECT_DOUBLE_EQ(j["ratio"].get<double>(), 2.0);
    EXPECT_EQ(j["version"].get<std::string>().substr(0, 9), "V1.0\x1b[2J\n");
    EXPECT_EQ(j["rates"][1]["baud"], 57600);
    EXPECT_EQ(j["exit_status"], 1);
}

TEST(JobRecord, AppendsWholeLinesFromSeveralWriters) {
    test::TempDir dir;
    const std::string path = dir.File("report.jsonl");
    constexpr int kWriters = 6, kRecords = 200;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            jobs::JobRecord r;
            r.Port = "COM" + std::to_string(w + 1);
            r.Messages.assign(50, std::string(200, 'x'));  // records of several kB
            for (int i = 0; i < kRecords; ++i) EXPECT_TRUE(jobs::AppendRecord(fd, r));
            close(fd);
        });
    for (std::thread& t : writers) t.join();
    std::ifstream in(path);
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines)
        ASSERT_TRUE(nlohmann::json::accept(line)) << "line " << lines << ": " << line;
    EXPECT_EQ(lines, kWriters * kRecords);
}

}  // namespace
}  // namespace orvo
