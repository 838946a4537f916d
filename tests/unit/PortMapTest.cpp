// The user's port map file and the names COM ports are given by.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "config/ComPortTarget.h"
#include "config/PortMap.h"
#include "support/TestSupport.h"

namespace orvo {
namespace {

// The whole text must match, so COM12 is not read as COM1 with something after it. A device path
// is not a COM name and gives no port.
TEST(PortMap, ParseComName_Com1ToCom6InEitherCase) {
    const struct {
        const char* text;
        std::optional<uint16_t> port;
    } cases[] = {{"COM1", 1},
                 {"com6", 6},
                 {"Com3", 3},
                 {"COM0", std::nullopt},
                 {"COM7", std::nullopt},
                 {"COM", std::nullopt},
                 {"COM12", std::nullopt},
                 {"/dev/ttyS0", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(ParseComName(c.text), c.port) << c.text;
}

// Neither cfg nor OrvoUpdate exists yet, so Save has to create both folders before it can write
// the file.
TEST(PortMap, SaveThenLoad_KeepsEveryEntry_InANewPrivateFolder) {
    const test::TempDir dir;
    const std::string file = dir.File("cfg/OrvoUpdate/ports.ini");
    PortMap map;
    map.Set(1, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0");
    map.Set(6, "/dev/ttyACM0");
    map.Set(2, "/dev/ttyUSB1");
    // Entry 2 is set and then removed, so the saved file must not bring it back.
    map.Remove(2);
    // Save returns no value on success and an error text on failure.
    ASSERT_EQ(map.Save(file), std::nullopt);

    const PortMap back = PortMap::Load(file);
    EXPECT_EQ(back.Entries(), map.Entries());
    EXPECT_EQ(back.Lookup(2), std::nullopt);
    struct stat folder {};
    ASSERT_EQ(stat(dir.File("cfg/OrvoUpdate").c_str(), &folder), 0);
    // The mask leaves only the permission bits: the owner has full access, group and others have
    // none.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    // Replaced whole: no temporary file is left beside it.
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(dir.File("cfg/OrvoUpdate")))
        ++files;
    EXPECT_EQ(files, 1u);
}

TEST(PortMap, Load_MissingFileIsEmpty_AndLinesForNoComPortAreIgnored) {
    const test::TempDir dir;
    EXPECT_TRUE(PortMap::Load(dir.File("none.ini")).Entries().empty());
    // An empty path loads as an empty map, just as a missing file does; neither is an error.
    EXPECT_TRUE(PortMap::Load("").Entries().empty());
    // Only COM2 survives, with the blanks around its value removed. COM9 is out of range, COM3 has
    // no device, and COM4 stands outside the Ports section.
    const std::string file = dir.Write("ports.ini",
                                       "[Ports]\nCOM2 = /dev/ttyUSB0\nCOM9=/dev/x\nCOM3=\n"
                                       "[Other]\nCOM4=/dev/y\n");
    const PortMap map = PortMap::Load(file);
    ASSERT_EQ(map.Entries().size(), 1u);
    EXPECT_EQ(map.Lookup(2), "/dev/ttyUSB0");
}

TEST(PortMap, Save_IntoAPlainFileAsFolderSaysWhy) {
    const test::TempDir dir;
    // A plain file where a folder is needed makes Save fail even for root, which a folder without
    // write permission would not.
    dir.Write("blocker", "x");
    PortMap map;
    map.Set(1, "/dev/ttyUSB0");
    const auto error = map.Save(dir.File("blocker/ports.ini"));
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("blocker"), std::string::npos) << *error;
    // Unlike Load, Save treats an empty path as an error.
    EXPECT_TRUE(map.Save("").has_value());
}

TEST(ComPortTarget, StableNameIsPreferred_AndAPtyShowsAsWhatComOpens) {
    const test::TempDir dir;
    const std::string node = dir.Write("ttyUSB0", "");
    const std::string byId = dir.File("usb-FTDI_A1-if00-port0");
    // The link plays the part of a by-id name: it leads to the node and stays the same when the
    // node is renumbered.
    std::filesystem::create_symlink(node, byId);
    std::vector<PortInfo> ports(1);
    ports[0].DevicePath = node;
    ports[0].StablePath = byId;
    ports[0].Driver = "ftdi_sio";
    ports[0].VendorId = "0403";
    ports[0].ProductId = "6001";
    ports[0].Manufacturer = "FTDI";
    ports[0].Product = "FT232R USB UART";
    ports[0].SerialNumber = "A1";
    // The node and its link both give the stable name; a path that no listed port has comes back
    // unchanged.
    EXPECT_EQ(PreferredPortName(node, ports), byId);
    EXPECT_EQ(PreferredPortName(byId, ports), byId);
    EXPECT_EQ(PreferredPortName("/dev/pts/4", ports), "/dev/pts/4");

    // Four mappings for four outcomes: a listed port, a path that does not exist, an existing path
    // that is not listed, and a listed port without a UART.
    SerialClass serial;
    serial.MapPort(1, byId);
    serial.MapPort(2, dir.File("gone"));
    const test::TempDir ptyDir;
    const std::string pty = ptyDir.Write("pts-stand-in", "");
    serial.MapPort(3, pty);
    // A serial driver's node with no UART behind it opens nothing.
    PortInfo noUart;
    noUart.DevicePath = dir.Write("ttyS3", "");
    noUart.Driver = "serial";
    noUart.HasUart = false;
    ports.push_back(noUart);
    // Has to follow the push_back, which puts the port without a UART at index 1.
    serial.MapPort(4, ports[1].DevicePath);
    // The node's file does exist, so it is the missing UART that makes it count as not present.
    EXPECT_EQ(DescribeComPort(ResolveComPort(serial, 4, ports)),
              ports[1].DevicePath + ": not present");
    // The mapped name comes first, then the node it leads to, then the maker, product, IDs and
    // serial number from the port list.
    EXPECT_EQ(DescribeComPort(ResolveComPort(serial, 1, ports)),
              byId + " (" + node + "): FTDI FT232R USB UART (0403:6001, serial A1)");
    EXPECT_EQ(DescribeComPort(ResolveComPort(serial, 2, ports)),
              dir.File("gone") + ": not present");
    // Existing is enough to be present. With no list entry to describe it and no link to follow,
    // the text is the bare path.
    const ComPortTarget third = ResolveComPort(serial, 3, ports);
    EXPECT_TRUE(third.Present);
    EXPECT_EQ(DescribeComPort(third), pty);
}

// Runs against the ports of the machine at hand, so it checks nothing where none are listed. A
// port may lack a stable name, but one that is given must lie in the by-id folder.
TEST(PortList, EveryListedPortIsADeviceNode) {
    for (const PortInfo& port : ListPorts()) {
        EXPECT_TRUE(port.DevicePath.starts_with("/dev/")) << port.DevicePath;
        EXPECT_TRUE(std::filesystem::exists(port.DevicePath)) << port.DevicePath;
        EXPECT_TRUE(port.StablePath.empty() || port.StablePath.starts_with("/dev/serial/by-id/"))
            << port.StablePath;
        EXPECT_FALSE(DescribePort(port).empty());
    }
}

}  // namespace
}  // namespace orvo
