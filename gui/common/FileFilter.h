#pragma once
// The file filters of the screens' dialogs, as both front ends read them: pairs
// "description|patterns|description|patterns..." with the patterns of one pair separated by
// ';' ("Bitmap (*.bmp)|*.bmp|PNG (*.png)|*.png").

#include <string>
#include <string_view>
#include <vector>

namespace orvo::gui {

struct FilterEntry {
    std::string Description;            // trimmed; may be empty
    std::vector<std::string> Patterns;  // trimmed, none empty; {"*"} when the pair gave none
};

// Every pair in order; a description without its patterns takes "*". An empty filter gives no
// entry.
std::vector<FilterEntry> ParseFilter(std::string_view filter);

// The extension of a plain "*.ext" pattern ("png" for "*.png"); empty for any other pattern
// ("*", "data*.usr", "*.tar.*").
std::string PatternExtension(std::string_view pattern);

// The extension a name typed without one takes: the screen's default ("bmp", also given as
// "*.usr" or ".usr"), reduced to its bare letters.
std::string BareExtension(std::string_view defaultExt);

}  // namespace orvo::gui
