#include "sim/UnitSequence.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "link/Frame.h"

namespace orvo::sim {

namespace {

// Splits the text into steps at ';' and new lines outside quotes, dropping comments.
std::vector<std::string> SplitSteps(const std::string& text) {
    std::vector<std::string> steps(1);
    bool quoted = false;
    bool comment = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (comment) {
            if (c == '\n') {
                comment = false;
                steps.emplace_back();
            }
            continue;
        }
        if (quoted) {
            steps.back() += c;
            if (c == '\\' && i + 1 < text.size()) {
                steps.back() += text[++i];
            } else if (c == '"') {
                quoted = false;
            }
            continue;
        }
        if (c == '#') {
            comment = true;
        } else if (c == ';' || c == '\n') {
            steps.emplace_back();
        } else {
            if (c == '"') quoted = true;
            steps.back() += c;
        }
    }
    return steps;
}

// The words of a step: blank-separated, a "quoted" part (with \" and \\) keeping its blanks.
bool SplitWords(const std::string& step, std::vector<std::string>& words) {
    std::string word;
    bool inWord = false;
    for (size_t i = 0; i < step.size(); ++i) {
        const char c = step[i];
        if (c == '"') {
            inWord = true;
            for (++i;; ++i) {
                if (i >= step.size()) return false;  // no closing quote
                if (step[i] == '"') break;
                if (step[i] == '\\' && i + 1 < step.size()) ++i;
                word += step[i];
            }
        } else if (c == ' ' || c == '\t' || c == '\r') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return true;
}

bool ParseMs(const std::string& text, uint32_t& ms) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0 || v == 0 || v > 86'400'000ull) return false;  // a day at most
    ms = static_cast<uint32_t>(v);
    return true;
}

bool ReadBlock(const std::string& path, std::vector<uint8_t>& block) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff size = in.tellg();
    // The unit sends its block in one frame, whose length field has 24 bits.
    if (size < 0 || size > std::streamoff{kMaxFrameLength}) return false;
    in.seekg(0);
    block.assign(std::istreambuf_iterator<char>(in), {});
    return static_cast<std::streamoff>(block.size()) == size;
}

}  // namespace

bool ParseUnitSequence(const std::string& text, UnitSequence& sequence, std::string& error) {
    UnitSequence parsed;
    bool endless = false;  // a step without a time has come
    size_t number = 0;
    for (const std::string& step : SplitSteps(text)) {
        std::vector<std::string> words;
        if (!SplitWords(step, words)) {
            error = "step " + std::to_string(number + 1) + ": a quote is not closed";
            return false;
        }
        if (words.empty()) continue;
        ++number;
        const std::string where = "step " + std::to_string(number) + " (" + words[0] + "): ";
        if (parsed.Repeat || endless) {
            error = where + "comes after the end of the sequence";
            return false;
        }
        if (words[0] == "repeat") {
            if (words.size() != 1 || parsed.Steps.empty()) {
                error = where + "repeat stands alone, after at least one step";
                return false;
            }
            parsed.Repeat = true;
            continue;
        }
        UnitStep s;
        if (words[0] == "absent") {
            if (words.size() != 2 || !ParseMs(words[1], s.Ms)) {
                error = where + "needs its time in milliseconds (1 to 86400000)";
                return false;
            }
        } else if (words[0] == "unit") {
            s.Present = true;
            size_t at = 1;
            if (at < words.size() && words[at].find('=') == std::string::npos) {
                if (!ParseMs(words[at], s.Ms)) {
                    error = where + "'" + words[at] + "' is no time in milliseconds";
                    return false;
                }
                ++at;
            }
            for (; at < words.size(); ++at) {
                const std::string& w = words[at];
                const size_t eq = w.find('=');
                const std::string key = w.substr(0, eq);
                const std::string value = eq == std::string::npos ? "" : w.substr(eq + 1);
                if (key == "version" && eq != std::string::npos) {
                    s.VersionText = value;
                } else if (key == "data" && !value.empty()) {
                    std::vector<uint8_t> block;
                    if (!ReadBlock(value, block)) {
                        error = where + "cannot read the user data file '" + value + "'";
                        return false;
                    }
                    s.UserData = std::move(block);
                } else {
                    error = where + "'" + w + "' is neither version=TEXT nor data=FILE";
                    return false;
                }
            }
        } else {
            error = where + "is none of absent, unit, repeat";
            return false;
        }
        endless = s.Ms == 0;
        parsed.Steps.push_back(std::move(s));
    }
    if (parsed.Steps.empty()) {
        error = "the sequence has no step";
        return false;
    }
    sequence = std::move(parsed);
    return true;
}

}  // namespace orvo::sim
