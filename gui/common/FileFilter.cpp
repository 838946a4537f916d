#include "gui/common/FileFilter.h"

#include <cctype>

namespace orvo::gui {

namespace {

std::string_view Trimmed(std::string_view text) {
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// The parts of text between separators, the empty ones included.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const size_t end = text.find(separator);
        parts.push_back(text.substr(0, end));
        if (end == std::string_view::npos) return parts;
        text.remove_prefix(end + 1);
    }
}

}  // namespace

std::vector<FilterEntry> ParseFilter(std::string_view filter) {
    std::vector<FilterEntry> entries;
    if (Trimmed(filter).empty()) return entries;
    const std::vector<std::string_view> parts = Split(filter, '|');
    for (size_t i = 0; i < parts.size(); i += 2) {
        FilterEntry entry{std::string(Trimmed(parts[i])), {}};
        if (i + 1 < parts.size())
            for (std::string_view pattern : Split(parts[i + 1], ';')) {
                // Blanks also separate patterns, as the platform's dialogs read them.
                for (std::string_view word : Split(pattern, ' '))
                    if (!Trimmed(word).empty()) entry.Patterns.emplace_back(Trimmed(word));
            }
        if (entry.Patterns.empty()) entry.Patterns.emplace_back("*");
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string PatternExtension(std::string_view pattern) {
    if (!pattern.starts_with("*.") || pattern.size() == 2) return {};
    const std::string_view suffix = pattern.substr(2);
    for (const char c : suffix)
        if (!std::isalnum(static_cast<unsigned char>(c))) return {};
    return std::string(suffix);
}

std::string BareExtension(std::string_view defaultExt) {
    defaultExt = Trimmed(defaultExt);
    if (defaultExt.starts_with('*')) defaultExt.remove_prefix(1);
    if (defaultExt.starts_with('.')) defaultExt.remove_prefix(1);
    return std::string(defaultExt);
}

}  // namespace orvo::gui
