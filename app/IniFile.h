#pragma once
// Our own INI reader: sections in square brackets, "key = value" lines, section and key names
// compared without regard to letter case, ';' and '#' comment lines, blanks around '=' and
// around values ignored, lines outside any section ignored, a UTF-8 byte-order mark ignored,
// CRLF line ends taken as LF. Comments stand on lines of their own: a ';' after a value is part
// of the value. A key repeated in a section: the first one counts. A section repeated under the
// same name (letter case aside) adds nothing: the first section of a name supplies every key.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

class IniFile {
  public:
    // Reads the whole file; nullopt when it does not exist, cannot be read or is no plain file
    // (a fifo is refused at once, never waited on).
    static std::optional<IniFile> Load(const std::string& path);
    static IniFile Parse(std::string_view text);

    // Section names as written, in file order (repeats included).
    const std::vector<std::string>& SectionNames() const { return sectionNames_; }
    // The value of the first such key in the first section of that name (case-insensitive).
    std::optional<std::string> ReadString(std::string_view section, std::string_view key) const;
    // The value as an integer (ParseIniInteger), else the default.
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;

  private:
    struct Entry {
        std::string section;  // upper-cased
        std::string key;      // upper-cased
        std::string value;
    };
    std::vector<std::string> sectionNames_;
    std::vector<Entry> entries_;
};

// Decimal with an optional sign within 32 bits, or hexadecimal after 0x, 0X or $ (up to 8
// digits, taken as the 32-bit pattern: $FFFFFFFF is -1). The sign belongs to decimal only, so
// "-0x10" is no number. False for anything else, value then untouched.
bool ParseIniInteger(std::string_view text, int32_t& value);

}  // namespace orvo
