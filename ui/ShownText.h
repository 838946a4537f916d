#pragma once
// Text that comes from a unit (its version text), made safe to show. A terminal executes
// control characters (ESC starts a sequence that can clear the screen or set the window title,
// a line feed makes two lines of one), so they are never shown raw. Control characters are
// U+0000 to U+001F, U+007F and U+0080 to U+009F; every other character is kept as it is.
// Input is UTF-8; a byte that is not part of a valid UTF-8 sequence counts as a control.

#include <string>
#include <string_view>

namespace orvo {

// For a terminal or a log: each control character as \xNN (two lower-case hex digits of the
// code point, or of the stray byte).
std::string EscapeControls(std::string_view utf8);

// For a window: each control character as U+FFFD, the replacement character.
std::string ReplaceControls(std::string_view utf8);

// A JSON string, quotes included: '"' and '\' escaped, control characters as \u00NN, a stray
// byte as U+FFFD, so that the result is valid UTF-8 and JSON.
std::string JsonQuoted(std::string_view utf8);

}  // namespace orvo
