// The mode text, our reading of it, the port mapping and the wire trace's formatting.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "link/PortBackend.h"
#include "link/Trace.h"
#include "link/serclass.h"

namespace orvo {
namespace {

// ModeText only writes out what the setters stored and does not judge it: "19200,O,8,0," is formed
// here, although ParseModeText refuses a stop count of 0. No port is opened for it.
TEST(LinkModeText, FormsRateParityDataStopWithFinalComma) {
    struct Case {
        int32_t baud;
        char parity;
        uint16_t data;
        uint16_t stop;
        const char* text;
    };
    const Case cases[] = {
        {115200, 'N', 8, 2, "115200,N,8,2,"},
        {9600, 'N', 8, 1, "9600,N,8,1,"},
        {250000, 'E', 7, 1, "250000,E,7,1,"},
        {19200, 'O', 8, 0, "19200,O,8,0,"},
    };
    for (const Case& c : cases) {
        SerialClass serial;
        serial.SetBaud(c.baud);
        serial.SetParity(c.parity);
        serial.SetDataBits(c.data);
        serial.SetStopBits(c.stop);
        EXPECT_EQ(serial.ModeText(), c.text);
    }
    EXPECT_EQ(SerialClass().ModeText(), "9600,N,8,1,") << "defaults of a new port object";
}

// ParseModeText wants four fields and takes one final comma or none, so "9600,n,8,1" passes and
// "9600,N,8,1,," does not. The parity letter may come in either case and is stored as a capital. A
// number must be digits throughout: "96OO" holds two letters O and is refused as a whole, not read
// as 96.
TEST(LinkModeText, ParseAcceptsOnlyWhatTheLineCanDo) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t baud;
        char parity;
        uint16_t data;
        uint16_t stop;
    };
    const Case cases[] = {
        {"115200,N,8,2,", true, 115200, 'N', 8, 2},
        {"9600,n,8,1", true, 9600, 'N', 8, 1},
        {"250000,e,7,1,", true, 250000, 'E', 7, 1},
        {"300,O,5,2,", true, 300, 'O', 5, 2},
        {"4800,M,6,1,", true, 4800, 'M', 6, 1},
        {"4800,s,8,1,", true, 4800, 'S', 8, 1},
        {"115200,N,8,0,", false, 0, 0, 0, 0},
        {"115200,N,8,3,", false, 0, 0, 0, 0},
        {"115200,N,8,1.5,", false, 0, 0, 0, 0},
        {"115200,N,4,1,", false, 0, 0, 0, 0},
        {"115200,N,9,1,", false, 0, 0, 0, 0},
        {"115200,X,8,1,", false, 0, 0, 0, 0},
        {"115200,NN,8,1,", false, 0, 0, 0, 0},
        {"0,N,8,1,", false, 0, 0, 0, 0},
        {"-9600,N,8,1,", false, 0, 0, 0, 0},
        {"96OO,N,8,1,", false, 0, 0, 0, 0},
        {",N,8,1,", false, 0, 0, 0, 0},
        {"9600,N,8,", false, 0, 0, 0, 0},
        {"9600,N,8,1,,", false, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        LineSetting line;
        // No case expects a rate of 1, so a refused text that still wrote its rate would show.
        line.Baud = 1;
        EXPECT_EQ(ParseModeText(c.text, line), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(line.Baud, c.baud) << c.text;
            EXPECT_EQ(line.Parity, c.parity) << c.text;
            EXPECT_EQ(line.DataBits, c.data) << c.text;
            EXPECT_EQ(line.StopBits, c.stop) << c.text;
        } else {
            EXPECT_EQ(line.Baud, 1u) << "a refused text leaves the setting alone: " << c.text;
        }
    }
}

// The sources are added from the weakest to the strongest while the weaker ones stay set, so each
// step shows that the new source wins. Taking the given path away at the end must then uncover the
// environment again, not the stored map or the ttyS name.
TEST(LinkPortMapping, GivenPathThenEnvironmentThenStoredMapThenTtyS) {
    using Source = SerialClass::PortSource;
    SerialClass serial;
    // A value inherited from the shell would outrank the default and the stored map and upset the
    // first checks.
    unsetenv("ORVO_COM3");
    // Starts as a source the first lookup must not report, so the check for Default proves that
    // DevicePath wrote it.
    Source from = Source::Given;
    // COM numbers start at 1 and ttyS numbers at 0, so COM1 is ttyS0 and COM3 is ttyS2.
    EXPECT_EQ(serial.DevicePath(1, &from), "/dev/ttyS0");
    EXPECT_EQ(from, Source::Default);
    EXPECT_EQ(serial.DevicePath(3), "/dev/ttyS2");
    std::string stored3 = "/dev/serial/by-id/usb-X";
    // The lambda holds stored3 by reference, so assigning to stored3 later changes its answer
    // without setting the lookup again. An empty answer means the map has no entry, and the search
    // goes on to the ttyS name.
    serial.SetStoredPortLookup([&stored3](uint16_t port) { return port == 3 ? stored3 : ""; });
    EXPECT_EQ(serial.DevicePath(1), "/dev/ttyS0") << "COM1 is not in the map";
    EXPECT_EQ(serial.DevicePath(3, &from), "/dev/serial/by-id/usb-X");
    EXPECT_EQ(from, Source::Stored);
    stored3 = "/dev/ttyACM0";
    EXPECT_EQ(serial.DevicePath(3), "/dev/ttyACM0") << "the map is asked at every lookup";
    setenv("ORVO_COM3", "/dev/ttyUSB7", 1);
    EXPECT_EQ(serial.DevicePath(3, &from), "/dev/ttyUSB7");
    EXPECT_EQ(from, Source::Environment);
    serial.MapPort(3, "/dev/pts/9");
    EXPECT_EQ(serial.DevicePath(3, &from), "/dev/pts/9");
    EXPECT_EQ(from, Source::Given);
    serial.MapPort(3, "");
    EXPECT_EQ(serial.DevicePath(3), "/dev/ttyUSB7") << "an empty mapping removes it";
    // The environment belongs to the whole process, so a value left here would reach tests that
    // run later.
    unsetenv("ORVO_COM3");
}

// In a trace line the time is right-aligned to 7 places and the event name is filled up to 5
// before the text. Without text the line ends right after the name, with no trailing blanks.
TEST(LinkTrace, HexDumpAndOneLinePerEvent) {
    const uint8_t bytes[] = {0x12, 0x34, 0xAB, 0x00, 0xFF};
    EXPECT_EQ(HexDump(bytes, 5), "12 34 AB 00 FF");
    EXPECT_EQ(HexDump(bytes, 0), "");

    // The three short lines fit into the pipe's buffer, so the sink can write them all before
    // anything reads.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    TraceSink sink = MakeFdTraceSink(fds[1]);
    sink(1234, TraceEvent::Write, "AA 55");
    sink(7, TraceEvent::Close, "");
    // This time has 10 digits and is more than a signed 32-bit number holds. It must push the
    // column wider, neither cut nor negative.
    sink(4000000000u, TraceEvent::Open, "115200,N,8,2,");
    // The read loop ends only at end of file, which comes once the write end is closed; left open,
    // read would block forever. The sink must have written each line by now, since it has no
    // descriptor to write to later.
    close(fds[1]);
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    close(fds[0]);
    EXPECT_EQ(out,
              "   1234 ms  WRITE  AA 55\n"
              "      7 ms  CLOSE\n"
              "4000000000 ms  OPEN   115200,N,8,2,\n");
}

}  // namespace
}  // namespace orvo
