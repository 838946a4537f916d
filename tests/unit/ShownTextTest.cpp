#include "ui/ShownText.h"

#include <gtest/gtest.h>

#include <string>

namespace orvo {
namespace {

// What a unit's version text becomes on a terminal, in the window and in JSON. The inputs are
// UTF-8 as the version query makes it from the unit's code page (its 0x9D is U+009D).
TEST(ShownText, ControlCharactersNeverPassRaw) {
    const struct {
        const char* name;
        std::string text;
        std::string terminal;
        std::string window;
        std::string json;
    } cases[] = {
        {"plain text and non-ASCII kept", "QF 2.07 \xC3\xA9\\", "QF 2.07 \xC3\xA9\\",
         "QF 2.07 \xC3\xA9\\", "\"QF 2.07 \xC3\xA9\\\\\""},
        {"clear screen", "A\x1b[2JB", "A\\x1b[2JB", "A\xEF\xBF\xBD[2JB", "\"A\\u001b[2JB\""},
        {"window title", "\x1b]0;x\x07", "\\x1b]0;x\\x07", "\xEF\xBF\xBD]0;x\xEF\xBF\xBD",
         "\"\\u001b]0;x\\u0007\""},
        {"line feed, tab, delete", "a\nb\tc\x7f", "a\\x0ab\\x09c\\x7f",
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"
         "c\xEF\xBF\xBD",
         "\"a\\u000ab\\u0009c\\u007f\""},
        {"C1 control (U+009D starts a title on some terminals)", "v\xC2\x9D", "v\\x9d",
         "v\xEF\xBF\xBD", "\"v\\u009d\""},
        {"U+00A0 is no control", "\xC2\xA0", "\xC2\xA0", "\xC2\xA0", "\"\xC2\xA0\""},
        {"stray and overlong bytes", "\xFF\xC0\x80", "\\xff\\xc0\\x80",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"quote", "say \"hi\"", "say \"hi\"", "say \"hi\"", "\"say \\\"hi\\\"\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeControls(c.text), c.terminal) << c.name;
        EXPECT_EQ(ReplaceControls(c.text), c.window) << c.name;
        EXPECT_EQ(JsonQuoted(c.text), c.json) << c.name;
    }
}

}  // namespace
}  // namespace orvo
