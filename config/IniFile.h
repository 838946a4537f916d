#pragma once
// Our own INI reader: sections in square brackets, "key = value" lines, section and key names
// compared without regard to letter case, ';' and '#' comment lines, blanks around '=' and
// around values ignored, lines outside any section ignored (and listed among the problems), a
// UTF-8 byte-order mark ignored, CRLF line ends taken as LF. Comments stand on lines of their own:
// a ';' after a value is part of the value. A key repeated in a section: the first one counts. A
// section repeated under the same name (letter case aside) adds nothing: the first section of a
// name supplies every key.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvo {

// A line the reader could not take, and why; it adds nothing to the file's sections.
struct IniProblem {
    size_t Line = 0;  // from 1
    std::string Text;
    std::string Why;
};

class IniFile {
  public:
    static constexpr size_t kAllSections = SIZE_MAX;

    // Reads the whole file; nullopt when it does not exist, cannot be read or is no plain file
    // (a fifo is refused at once, never waited on). See Parse for maxSections.
    static std::optional<IniFile> Load(const std::string& path, size_t maxSections = kAllSections);
    // Reading stops at the first section whose name would be distinct name maxSections + 1:
    // Truncated() is then true and SectionNames() holds those maxSections + 1 names. Time and
    // memory grow linearly with the text.
    static IniFile Parse(std::string_view text, size_t maxSections = kAllSections);

    // The distinct section names (letter case aside) in file order, each as first written.
    const std::vector<std::string>& SectionNames() const { return sectionNames_; }
    bool Truncated() const { return truncated_; }
    // The value of the first such key in the first section of that name (case-insensitive).
    std::optional<std::string> ReadString(std::string_view section, std::string_view key) const;
    // The value as an integer (ParseIniInteger), else the default.
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
    // The line (from 1) of the key that ReadString reads; 0 when there is none.
    size_t LineOf(std::string_view section, std::string_view key) const;
    // The lines that were neither blank, a comment, a [section] nor a key = value line of a
    // section, in file order (up to the section at which a truncated reading stopped).
    const std::vector<IniProblem>& Problems() const { return problems_; }

  private:
    // A key line of a section: where its key name and its value lie in text_.
    struct Entry {
        size_t KeyAt, KeyLength, ValueAt, ValueLength, Line;
    };
    const Entry* Find(std::string_view section, std::string_view key) const;
    std::string text_;
    std::vector<std::string> sectionNames_;
    // Upper-cased section name to its index in sectionNames_ and keys_.
    std::unordered_map<std::string, size_t> sectionIndex_;
    // Per section, its key lines in file order (the first of a name is the one read). A lookup
    // looks through its own section's lines, so reading a fixed set of keys from every section
    // costs time in proportion to the file.
    std::vector<std::vector<Entry>> keys_;
    bool truncated_ = false;
    std::vector<IniProblem> problems_;
};

// Decimal with an optional sign within 32 bits, or hexadecimal after 0x, 0X or $ (up to 8
// digits, taken as the 32-bit pattern: $FFFFFFFF is -1). The sign belongs to decimal only, so
// "-0x10" is no number. False for anything else, value then untouched.
bool ParseIniInteger(std::string_view text, int32_t& value);

}  // namespace orvo
