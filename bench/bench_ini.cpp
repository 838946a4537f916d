// Timing of reading the configuration into the unit table, for large files of several shapes:
// many distinct sections (refused with "TOO MANY UNITS IN .INI FILE!"), one section name
// repeated, 50 sections with very many keys, and a file of comments only. Each file is written
// to a temporary folder and read through ReadUnitConfiguration, as start-up does; the wall time
// of the read is printed with its outcome. Target: every file of about 10 MB in well under a
// second (a read that grows linearly with the file, and a refusal at the 51st unit).
//
//   bench_ini [SECTIONS...]   section counts of the first shape (default 30000 120000 600000)

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "config/UnitTable.h"
#include "ui/HeadlessApplication.h"

namespace {

using namespace orvo;

std::string Numbered(const char* prefix, size_t i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%07zu", prefix, i);
    return name;
}

std::string DistinctSections(size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i)
        text.append("[").append(Numbered("Unit", i)).append("]\nClass=1\n");
    return text;
}

std::string RepeatedSection(size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i)
        text += (i % 2 ? "[UNIT]\n" : "[Unit]\n") + std::string("Type=2\n");
    return text;
}

std::string ManyKeys(size_t sections, size_t keys) {
    std::string text;
    for (size_t s = 0; s < sections; ++s) {
        text.append("[").append(Numbered("Unit", s)).append("]\n");
        for (size_t k = 0; k < keys; ++k) text.append(Numbered("Key", k)).append("=1\n");
        text += "BlockTransfer=2\n";
    }
    return text;
}

std::string CommentsOnly(size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += "; a comment line of some length, as people write them\n";
    return text;
}

void Time(const char* shape, const std::string& text) {
    char folder[] = "/tmp/orvo-bench-ini-XXXXXX";
    if (!mkdtemp(folder)) return;
    const std::string path = std::string(folder) + "/OrvoUpdate.ini";
    std::ofstream(path, std::ios::binary) << text;

    HeadlessApplication app;
    UnitTable table{};
    const auto start = std::chrono::steady_clock::now();
    const bool ok = ReadUnitConfiguration(path, app, table);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    size_t units = 0;
    for (const unitID_struct& u : table) units += u.UnitName.empty() ? 0 : 1;
    std::printf("%-34s %6.1f MB  %8.3f s  %s\n", shape, double(text.size()) / 1e6, took.count(),
                ok ? ("read, " + std::to_string(units) + " units").c_str()
                   : (app.Messages.empty() ? "failed" : app.Messages[0].Text.c_str()));
    unlink(path.c_str());
    rmdir(folder);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<size_t> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::strtoul(argv[i], nullptr, 10));
    if (counts.empty()) counts = {30000, 120000, 600000};
    std::printf("%-34s %9s  %10s  %s\n", "file", "size", "read", "outcome");
    for (const size_t n : counts)
        Time(("distinct sections x " + std::to_string(n)).c_str(), DistinctSections(n));
    Time("one name repeated x 600000", RepeatedSection(600000));
    Time("50 sections x 20000 keys", ManyKeys(50, 20000));
    Time("comments only", CommentsOnly(10000000));
    return 0;
}
