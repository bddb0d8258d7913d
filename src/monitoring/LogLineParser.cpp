#include "monitoring/LogLineParser.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>

#include "core/Text.h"

namespace corvane::monitoring {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// line.find(c, from): separators are mostly a few bytes on, where a plain loop is quicker than
// a call of memchr; further on, memchr.
std::size_t Find(std::string_view line, char c, std::size_t from) {
    const std::size_t near = std::min(line.size(), from + 16);
    for (std::size_t i = from; i < near; ++i) {
        if (line[i] == c) {
            return i;
        }
    }
    return near < line.size() ? line.find(c, near) : npos;
}

// Drops one grouping character at the start and then one at the end, nothing inside.
std::string_view RemoveGroupChar(std::string_view value, char group) {
    if (group == 0) {
        return value;
    }
    if (!value.empty() && value.front() == group) {
        value.remove_prefix(1);
    }
    if (!value.empty() && value.back() == group) {
        value.remove_suffix(1);
    }
    return value;
}

// Writes value number `count` into values, reusing the string already there.
void Put(std::vector<std::string>& values, std::size_t& count, std::string_view value) {
    if (count < values.size()) {
        values[count].assign(value);
    } else {
        values.emplace_back(value);
    }
    ++count;
}

}  // namespace

void SplitCommentChars(std::string_view text, std::vector<std::string>& list) {
    try {
        std::string_view rest = text;
        for (std::size_t space = rest.find(' '); space != npos; space = rest.find(' ')) {
            const std::string_view piece = core::TrimControl(rest.substr(0, space));
            rest.remove_prefix(space + 1);
            if (!piece.empty()) {
                list.emplace_back(piece);
            }
        }
        if (!rest.empty()) {
            list.emplace_back(core::TrimControl(rest));
        }
    } catch (const std::exception&) {
        // Out of memory: the entries found so far stay.
    }
}

bool IsCommentLine(std::string_view line, const std::vector<std::string>& list) {
    if (line.empty()) {
        return false;
    }
    for (const std::string& entry : list) {
        if (entry.size() == 1 && entry[0] == line[0]) {
            return true;
        }
    }
    return false;
}

std::size_t PrintableRun(std::string_view text) {
    // Eight bytes at a time: a byte below 32 or above 126 sets the top bit of its lane in one of
    // the three terms (the usual "has a byte less than n" test, and bytes of 127 and up). A
    // borrow or carry can mark a later lane as well, never an earlier one, so the lowest mark
    // is the first such byte (lowest is first in memory on a little-endian machine only).
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kTops = 0x8080808080808080ull;
    std::size_t i = 0;
    for (; std::endian::native == std::endian::little && i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        const std::uint64_t marks =
            ((word - kOnes * 32) & ~word & kTops) | ((word + kOnes) & kTops) | (word & kTops);
        if (marks != 0) {
            return i + static_cast<std::size_t>(std::countr_zero(marks)) / 8;
        }
    }
    for (; i < text.size(); ++i) {
        const auto code = static_cast<unsigned char>(text[i]);
        if (code < 32 || code > 126) {
            return i;
        }
    }
    return text.size();
}

bool IsPrintableLine(std::string_view line) {
    return PrintableRun(line) == line.size();
}

std::size_t FindFrom(std::size_t start, std::string_view line, char character) {
    if (start < 1 || start > line.size()) {
        return 0;
    }
    const std::size_t at = line.find(character, start - 1);
    return at == npos ? 0 : at + 1;
}

void LogLineParser::BuildTable(std::int32_t formatNumber) {
    for (FieldSpec& entry : m_table) {
        entry.present = false;
    }
    std::size_t used = 0;  // one more than the highest FieldOrder seen
    const auto guard = m_fields.Lock();
    for (int i = 0; i < guard.Count(); ++i) {
        const core::TLogFieldRecord* field = guard.At(i);
        if (field == nullptr || field->FormatNumber.Get() != formatNumber) {
            continue;
        }
        const std::int32_t order = field->FieldOrder.Get();
        if (order < 0 || order >= kFieldOrderLimit) {
            continue;
        }
        const auto index = static_cast<std::size_t>(order);
        if (index >= m_table.size()) {
            m_table.resize(index + 1);
        }
        // A later field with the same order replaces an earlier one.
        m_table[index] = {true, field->FieldType, field->FieldSize.Get(),
                          static_cast<char>(field->Character), static_cast<char>(field->GroupChar)};
        used = std::max(used, index + 1);
    }
    m_table.resize(used);
}

bool LogLineParser::Cut(std::int32_t formatNumber, std::string_view line,
                        std::vector<std::string_view>& values, std::string& error) {
    values.clear();
    try {
        BuildTable(formatNumber);
        std::size_t pos = 0;  // the current position, counted from 0 here
        for (const FieldSpec& field : m_table) {
            if (!field.present) {
                values.emplace_back();
                continue;
            }
            switch (field.type) {
                case core::FieldFixedSize: {
                    std::string_view value;
                    if (field.size > 0 && pos < line.size()) {
                        value = line.substr(pos, static_cast<std::size_t>(field.size));
                        pos += value.size();
                    }
                    values.push_back(value);
                    break;
                }
                case core::FieldFindCharacter: {
                    const std::size_t open = field.group != 0 ? Find(line, field.group, pos) : npos;
                    std::size_t sepPos = Find(line, field.character, pos);
                    // Only the first grouping character at or after the field's start opens a
                    // group; a separator inside it is skipped by searching on after the group.
                    if (open != npos && sepPos != npos && open < sepPos) {
                        const std::size_t close = Find(line, field.group, open + 1);
                        if (close != npos && close > sepPos) {
                            sepPos = Find(line, field.character, close + 1);
                        }
                    }
                    std::string_view value;
                    if (sepPos != npos) {
                        value = line.substr(pos, sepPos - pos);
                        pos = sepPos + 1;
                    } else {
                        pos = line.size();  // see the class comment
                    }
                    values.push_back(RemoveGroupChar(value, field.group));
                    break;
                }
                case core::FieldRestOfLine: {
                    const std::string_view value = pos < line.size() ? line.substr(pos) : "";
                    pos = line.size();
                    values.push_back(RemoveGroupChar(value, field.group));
                    break;
                }
                default:
                    break;  // an unknown type yields no value
            }
        }
        return true;
    } catch (const std::exception& e) {
        try {
            error = e.what();
        } catch (...) {
            error.clear();
        }
        return false;
    }
}

void LogLineParser::Report(const std::string& error) {
    try {
        m_diagnostics.LogError(kErrorPrefix + error);
    } catch (...) {
        // No memory for the entry's text; the caller exports what was cut.
    }
}

bool LogLineParser::CutLogLine(std::int32_t formatNumber, std::string_view line,
                               std::vector<std::string_view>& values) {
    std::string error;
    if (Cut(formatNumber, line, values, error)) {
        return true;
    }
    Report(error.empty() ? "unknown" : error);
    return false;
}

bool LogLineParser::ParseLogLine(std::int32_t formatNumber, std::string_view line,
                                 std::vector<std::string>& values) {
    std::string error;
    bool ok = Cut(formatNumber, line, m_views, error);
    std::size_t count = 0;
    try {
        for (const std::string_view value : m_views) {
            Put(values, count, value);
        }
    } catch (const std::exception& e) {
        if (ok) {
            ok = false;
            try {
                error = e.what();
            } catch (...) {
                error.clear();
            }
        }
    }
    values.resize(count);
    if (!ok) {
        Report(error.empty() ? "unknown" : error);
    }
    return ok;
}

}  // namespace corvane::monitoring
