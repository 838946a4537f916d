#include "config/IniFile.h"

#include "platform/FileAccess.h"

namespace orvo {
namespace {

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string UpperCopy(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = Upper(c);
    return out;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// A sign belongs to decimal numbers only: "-0x10" and "+$10" are not numbers and give the
// key's default. Hexadecimal is the 32-bit pattern, so $FFFFFFFF reads as -1; leading zeros
// are allowed as long as the value fits in 32 bits.
bool ParseIniInteger(std::string_view text, int32_t& value) {
    if (text.empty()) return false;
    size_t prefix = 0;
    if (text.front() == '$') {
        prefix = 1;
    } else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        prefix = 2;
    }
    if (prefix != 0) {
        const std::string_view digits = text.substr(prefix);
        if (digits.empty()) return false;
        uint64_t v = 0;
        for (char c : digits) {
            const int d = HexDigit(c);
            if (d < 0) return false;
            v = v * 16 + uint64_t(d);
            if (v > 0xFFFFFFFFull) return false;
        }
        value = static_cast<int32_t>(static_cast<uint32_t>(v));
        return true;
    }

    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
        if (v > 2147483648LL) return false;
    }
    if (negative) v = -v;
    if (v > INT32_MAX || v < INT32_MIN) return false;
    value = static_cast<int32_t>(v);
    return true;
}

std::optional<IniFile> IniFile::Load(const std::string& path, size_t maxSections) {
    std::vector<uint8_t> bytes;
    size_t length = 0;
    if (ReadPlainFile(path, UINT64_MAX, 0, bytes, length) != FileReadError::None)
        return std::nullopt;
    return Parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), length),
                 maxSections);
}

// A section whose name repeats an earlier one (without regard to case) adds nothing: the first
// section of a name supplies all its keys, as the first of two repeated keys is the one read.
// Lines outside any section, lines without '=', and a section with an empty name are ignored,
// and listed as problems (the keys of a repeated section are not: the rule ignores them).
// Comments are whole lines starting with ';' or '#'; a value is taken as written up to the end
// of its line, blanks around it removed.
IniFile IniFile::Parse(std::string_view source, size_t maxSections) {
    IniFile ini;
    ini.text_.assign(source);
    std::string_view text = ini.text_;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    const auto offset = [&ini](std::string_view part) {
        return static_cast<size_t>(part.data() - ini.text_.data());
    };

    // The key lines of the section being read; null while outside a usable section.
    std::vector<Entry>* current = nullptr;
    // Inside a section whose name repeats an earlier one: its keys are taken, and ignored.
    bool repeated = false;
    // After a section line that does not parse: its keys belong to no section.
    bool broken = false;
    size_t number = 0;
    const auto problem = [&](std::string_view line, const char* why) {
        ini.problems_.push_back({number, std::string(line), why});
    };
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = Trim(line);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;

        if (line.front() == '[') {
            const size_t close = line.find(']');
            current = nullptr;
            repeated = false;
            broken = true;
            if (close == std::string_view::npos) {
                problem(line, "no ] closes the section name");
                continue;
            }
            const std::string_view name = Trim(line.substr(1, close - 1));
            if (name.empty()) {
                problem(line, "a section without a name");
                continue;
            }
            broken = false;
            const auto [at, added] = ini.sectionIndex_.try_emplace(UpperCopy(name), 0);
            if (!added) {
                repeated = true;
                continue;
            }
            at->second = ini.sectionNames_.size();
            ini.sectionNames_.emplace_back(name);
            if (ini.sectionNames_.size() > maxSections) {
                // Nothing after this name can change the answer: there are too many.
                ini.truncated_ = true;
                break;
            }
            current = &ini.keys_.emplace_back();
            continue;
        }

        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            problem(line, "neither a [section] nor a key = value line");
            continue;
        }
        const std::string_view key = Trim(line.substr(0, eq));
        if (key.empty()) {
            problem(line, "a value without a key name");
            continue;
        }
        if (current == nullptr) {
            if (broken)
                problem(line, "a key of the section line above, which does not parse");
            else if (!repeated)
                problem(line, "a key outside any [section]");
            continue;
        }
        const std::string_view value = Trim(line.substr(eq + 1));
        current->push_back({offset(key), key.size(), offset(value), value.size(), number});
    }
    return ini;
}

const IniFile::Entry* IniFile::Find(std::string_view section, std::string_view key) const {
    const auto at = sectionIndex_.find(UpperCopy(section));
    if (at == sectionIndex_.end() || at->second >= keys_.size()) return nullptr;
    const std::string_view text = text_;
    for (const Entry& e : keys_[at->second])
        if (EqualNoCase(text.substr(e.KeyAt, e.KeyLength), key)) return &e;
    return nullptr;
}

std::optional<std::string> IniFile::ReadString(std::string_view section,
                                               std::string_view key) const {
    const Entry* e = Find(section, key);
    if (e == nullptr) return std::nullopt;
    return std::string(std::string_view(text_).substr(e->ValueAt, e->ValueLength));
}

size_t IniFile::LineOf(std::string_view section, std::string_view key) const {
    const Entry* e = Find(section, key);
    return e == nullptr ? 0 : e->Line;
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
    const std::optional<std::string> text = ReadString(section, key);
    int32_t value = 0;
    if (text && ParseIniInteger(*text, value)) return value;
    return def;
}

}  // namespace orvo
