// A USB adapter pulled out and plugged in again comes back under another device node; the
// port map names it by its stable link, so the next command of the running program reaches
// the unit again.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "config/PortMap.h"
#include "program/Program.h"
#include "sim/UnitSim.h"
#include "support/TestSupport.h"
#include "ui/HeadlessApplication.h"

namespace orvo::test {
namespace {

TEST(AdapterBack, NextCommandReachesTheUnitUnderItsNewNode) {
    TempDir dir;
    const std::string stable = dir.File("usb-Orvo_Cable_X1-if00-port0");
    auto unit = std::make_unique<sim::UnitSim>(sim::SimConfig::Quillfern());
    ASSERT_TRUE(unit->Start());
    std::filesystem::create_symlink(unit->SlavePath(), stable);
    PortMap map;
    map.Set(1, stable);
    ASSERT_EQ(map.Save(dir.File("ports.ini")), std::nullopt);

    HeadlessApplication app;
    Program program(app);
    TMainScreen& main = program.MainScreen;
    main.ConfigPathOverride = dir.Write("OrvoUpdate.ini", "[Quillfern]\n");
    main.PortMapFile = dir.File("ports.ini");
    ASSERT_TRUE(program.Create());
    ASSERT_TRUE(main.Serial->IsOpen()) << "COM1 opens the mapped adapter";
    unit->SetVersionText("FIRST NODE");
    main.VersionBitBtnClick();
    EXPECT_EQ(main.UnitLabel.Caption(), "FIRST NODE");

    // Pulled out while the port is open, back under another node behind the same link.
    auto back = std::make_unique<sim::UnitSim>(sim::SimConfig::Quillfern());
    ASSERT_TRUE(back->Start());
    const std::string first = unit->SlavePath();
    unit->Stop();
    unit.reset();
    ASSERT_NE(back->SlavePath(), first);
    // The program has seen its device go (as it has long before a technician clicks again).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!main.Serial->PortFailed() && std::chrono::steady_clock::now() < deadline)
        app.WaitForEvent(50);
    ASSERT_TRUE(main.Serial->PortFailed());
    std::filesystem::remove(stable);
    std::filesystem::create_symlink(back->SlavePath(), stable);
    back->SetVersionText("SECOND NODE");

    main.VersionBitBtnClick();
    EXPECT_TRUE(app.Messages.empty()) << app.Messages.front().Text;
    EXPECT_EQ(main.UnitLabel.Caption(), "SECOND NODE");
}

}  // namespace
}  // namespace orvo::test
