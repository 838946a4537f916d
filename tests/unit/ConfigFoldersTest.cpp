// Where the main window finds its configuration: beside the executable, then the user's
// configuration folder, then the installed defaults; --ini (the override) alone when given.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "config/ConfigFolders.h"
#include "program/Program.h"
#include "support/TestSupport.h"
#include "ui/HeadlessApplication.h"

namespace orvo {
namespace {

constexpr const char* kNotFound = "INI FILE NOT FOUND! (MUST BE SAME NAME AS EXECUTABLE)";

TEST(ConfigFolders, UserConfigFolder_FromXdgConfigHomeElseHome) {
    const struct {
        const char* xdg;
        const char* home;
        std::string folder;
    } cases[] = {
        {"/x/cfg", "/home/t", "/x/cfg/OrvoUpdate"},
        {"/x/cfg/", "/home/t", "/x/cfg/OrvoUpdate"},
        {nullptr, "/home/t", "/home/t/.config/OrvoUpdate"},
        {"", "/home/t/", "/home/t/.config/OrvoUpdate"},
        {"relative/cfg", "/home/t", "/home/t/.config/OrvoUpdate"},  // not absolute: ignored
        {nullptr, nullptr, ""},
        {"", "relative", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UserConfigFolderFrom(c.xdg, c.home), c.folder)
            << (c.xdg ? c.xdg : "(unset)") << " / " << (c.home ? c.home : "(unset)");
    }
}

// Sets an environment variable for the life of the object, then puts the old value back.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// Which unit the main window's table holds tells which file it read: each place's file has a
// section named after the place.
struct LookupCase {
    const char* Name;
    bool BesideExe, User, System;
    const char* Expected;  // the unit read, or nullptr for the not-found message
};

class ConfigLookup : public ::testing::TestWithParam<LookupCase> {
  protected:
    test::TempDir dir;
    std::string exeFolder = dir.File("bin"), user = dir.File("xdg"), system = dir.File("etc");
    ScopedEnv xdg{"XDG_CONFIG_HOME", user};

    void SetUp() override {
        for (const std::string& folder : {exeFolder, user + "/OrvoUpdate", system})
            std::filesystem::create_directories(folder);
    }
    // Runs the start-up; the unit name the table holds, or nullopt when it failed.
    std::optional<std::string> Start(HeadlessApplication& app,
                                     std::optional<std::string> override = std::nullopt) {
        app.ExePath = exeFolder + "/OrvoUpdate";
        Program program(app);
        program.MainScreen.ConfigPathOverride = std::move(override);
        program.MainScreen.SystemConfigFolder = system;
        program.MainScreen.PrepareSerial = [&](SerialClass& s) { s.MapPort(1, dir.File("x")); };
        if (!program.Create()) return std::nullopt;
        return program.MainScreen.UnitIDs[0].UnitName;
    }
};

void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << c.Name;
}

TEST_P(ConfigLookup, FirstPlaceWithAFileWins) {
    const LookupCase& c = GetParam();
    if (c.BesideExe) dir.Write("bin/OrvoUpdate.ini", "[BesideExe]\n");
    if (c.User) dir.Write("xdg/OrvoUpdate/OrvoUpdate.ini", "[User]\n");
    if (c.System) dir.Write("etc/OrvoUpdate.ini", "[System]\n");
    HeadlessApplication app;
    const std::optional<std::string> unit = Start(app);
    if (c.Expected) {
        EXPECT_EQ(unit, std::string(c.Expected));
        EXPECT_TRUE(app.Messages.empty());
        return;
    }
    EXPECT_FALSE(unit.has_value());
    ASSERT_EQ(app.Messages.size(), 1u);
    EXPECT_EQ(app.Messages[0].Text, kNotFound);
    EXPECT_EQ(app.Messages[0].Caption, "Error");
    // The places looked at, why the message's bracket binds only the first, then where a
    // technician's own goes and where the sample is.
    EXPECT_EQ(app.Messages[0].Detail,
              "Looked for: " + exeFolder + "/OrvoUpdate.ini, " + user +
                  "/OrvoUpdate/OrvoUpdate.ini, " + system +
                  "/OrvoUpdate.ini\nOnly the file beside the program must bear its name; the "
                  "configuration folders after it take OrvoUpdate.ini, whatever the program is "
                  "called.\nA configuration of your own goes in " +
                  user +
                  "/OrvoUpdate/OrvoUpdate.ini; the sample is "
                  "/usr/share/doc/orvoupdate/examples/OrvoUpdate.ini once the package is "
                  "installed, resources/OrvoUpdate.ini in the source.");
}

INSTANTIATE_TEST_SUITE_P(Places, ConfigLookup,
                         ::testing::Values(LookupCase{"All", true, true, true, "BesideExe"},
                                           LookupCase{"BesideExeOnly", true, false, false,
                                                      "BesideExe"},
                                           LookupCase{"UserAndSystem", false, true, true, "User"},
                                           LookupCase{"SystemOnly", false, false, true, "System"},
                                           LookupCase{"None", false, false, false, nullptr}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ConfigLookup, AFileThatCannotBeReadIsReportedNotPassedOver) {
    // Something that is no readable file stands beside the executable: the user's file is not
    // taken in its place.
    std::filesystem::create_directories(exeFolder + "/OrvoUpdate.ini");
    dir.Write("xdg/OrvoUpdate/OrvoUpdate.ini", "[User]\n");
    HeadlessApplication app;
    EXPECT_FALSE(Start(app).has_value());
    ASSERT_EQ(app.Messages.size(), 1u);
    EXPECT_EQ(app.Messages[0].Text, kNotFound);
    EXPECT_TRUE(
        app.Messages[0].Detail.starts_with("Looked for: " + exeFolder + "/OrvoUpdate.ini\n"))
        << app.Messages[0].Detail;
}

TEST_F(ConfigLookup, TheOverrideIsTheOnlyPlaceLookedAt) {
    dir.Write("bin/OrvoUpdate.ini", "[BesideExe]\n");
    HeadlessApplication app;
    EXPECT_EQ(Start(app, dir.Write("chosen.ini", "[Chosen]\n")), "Chosen");
    HeadlessApplication missing;
    EXPECT_FALSE(Start(missing, dir.File("absent.ini")).has_value());
    ASSERT_EQ(missing.Messages.size(), 1u);
    EXPECT_TRUE(
        missing.Messages[0].Detail.starts_with("Looked for: " + dir.File("absent.ini") + "\n"))
        << missing.Messages[0].Detail;
}

}  // namespace
}  // namespace orvo
