#include "monitoring/LogLineParser.h"

#include <algorithm>
#include <bit>
#include <exception>

#include "core/Text.h"
#include "monitoring/ByteScan.h"

namespace corvane::monitoring {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Where a line's separator and grouping character stand, found for 64 bytes (a window) at a
// time: a format's fields mostly share the two characters and end a few bytes apart, so one
// window serves several fields, where a search per field would load the same bytes again.
class Scanner {
  public:
    enum Which : unsigned { kSeparator = 1, kGroup = 2, kEither = 3 };

    Scanner(std::string_view line, char separator, char group)
        : m_line(line), m_separator(separator), m_group(group) {}

    // The first of the chosen characters at or after from, or npos. A group of 0 is none.
    __attribute__((always_inline)) std::size_t Find(char separator, char group, unsigned which,
                                                    std::size_t from) {
        if (separator != m_separator || ((which & kGroup) != 0 && group != m_group)) {
            m_separator = separator;
            if ((which & kGroup) != 0) {
                m_group = group;
            }
            m_end = 0;  // the window's bits are for other characters
        }
        while (from < m_line.size()) {
            if (from < m_start || from >= m_end) {
                Load(from);
            }
            const std::uint64_t bits = (((which & kSeparator) != 0 ? m_separatorBits : 0) |
                                        ((which & kGroup) != 0 ? m_groupBits : 0)) >>
                                       (from - m_start);
            if (bits != 0) {
                return from + static_cast<std::size_t>(std::countr_zero(bits));
            }
            from = m_end;
        }
        return npos;
    }

  private:
    // The window [from, from + 64), or to the line's end.
    void Load(std::size_t from) {
        const WindowBits bits = FindInWindow(m_line, from, m_separator, m_group);
        m_start = from;
        m_end = from + std::min<std::size_t>(64, m_line.size() - from);
        m_separatorBits = bits.first;
        m_groupBits = bits.second;
    }

    std::string_view m_line;
    char m_separator;
    char m_group;
    std::size_t m_start = 0;
    std::size_t m_end = 0;  // no window yet
    std::uint64_t m_separatorBits = 0;
    std::uint64_t m_groupBits = 0;
};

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

CommentRule::CommentRule(std::string_view commentChars) {
    std::vector<std::string> entries;
    SplitCommentChars(commentChars, entries);
    for (const std::string& entry : entries) {
        if (entry.size() == 1) {
            m_first[static_cast<unsigned char>(entry[0])] = true;
        }
    }
}

void LogLineParser::BuildTable(std::int32_t formatNumber) {
    // Read before the copy: a change made meanwhile is copied too, and copied again next time.
    const std::uint64_t version = m_fields.Version();
    if (version == m_tableVersion && formatNumber == m_tableFormat) {
        return;
    }
    m_tableVersion = 0;  // until the table is whole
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
    // The characters a line's scanner starts with: those of the first field that searches.
    m_scanSeparator = 0;
    m_scanGroup = 0;
    for (const FieldSpec& entry : m_table) {
        if (entry.present && entry.type == core::FieldFindCharacter) {
            if (m_scanSeparator == 0) {
                m_scanSeparator = entry.character;
            }
            if (m_scanGroup == 0 && entry.group != entry.character) {
                m_scanGroup = entry.group;
            }
        }
    }
    m_tableVersion = version;
    m_tableFormat = formatNumber;
}

bool LogLineParser::Cut(std::int32_t formatNumber, std::string_view line,
                        std::vector<std::string_view>& values, std::string& error) {
    try {
        BuildTable(formatNumber);
        if (values.capacity() < values.size() + m_table.size()) {
            // Geometric growth: a batch appends line after line to one vector.
            values.reserve(std::max(values.size() + m_table.size(), 2 * values.capacity()));
        }
        std::size_t pos = 0;  // the current position, counted from 0 here
        Scanner scanner(line, m_scanSeparator, m_scanGroup);
        // Values are kept as offsets until they are stored: the line's bytes are never copied.
        const auto put = [&](std::size_t begin, std::size_t end, char group)
            __attribute__((always_inline)) {
            if (group != 0 && begin < end && line[begin] == group) {
                ++begin;  // one grouping character at the start, then one at the end
            }
            if (group != 0 && begin < end && line[end - 1] == group) {
                --end;
            }
            values.emplace_back(line.data() + begin, end - begin);
        };
        for (const FieldSpec& field : m_table) {
            if (!field.present) {
                values.emplace_back();
                continue;
            }
            switch (field.type) {
                case core::FieldFixedSize: {
                    std::size_t end = pos;
                    if (field.size > 0 && pos < line.size()) {
                        end =
                            pos + std::min(line.size() - pos, static_cast<std::size_t>(field.size));
                    }
                    put(pos, end, 0);
                    pos = end;
                    break;
                }
                case core::FieldFindCharacter: {
                    // Only the first grouping character at or after the field's start opens a
                    // group; the separator is then the first one after the group's end (after
                    // the opening character when the group stays open).
                    std::size_t sepPos = npos;
                    if (field.group == 0 || field.group == field.character) {
                        sepPos = scanner.Find(field.character, 0, Scanner::kSeparator, pos);
                    } else {
                        sepPos = scanner.Find(field.character, field.group, Scanner::kEither, pos);
                        if (sepPos != npos && line[sepPos] == field.group) {
                            const std::size_t close = scanner.Find(field.character, field.group,
                                                                   Scanner::kGroup, sepPos + 1);
                            sepPos = scanner.Find(field.character, field.group, Scanner::kSeparator,
                                                  (close != npos ? close : sepPos) + 1);
                        }
                    }
                    if (sepPos != npos) {
                        put(pos, sepPos, field.group);
                        pos = sepPos + 1;
                    } else {
                        put(0, 0, 0);
                        pos = line.size();  // see the class comment
                    }
                    break;
                }
                case core::FieldRestOfLine: {
                    const std::size_t begin = std::min(pos, line.size());
                    put(begin, line.size(), field.group);
                    pos = line.size();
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
    values.clear();
    return AppendLogLine(formatNumber, line, values);
}

bool LogLineParser::AppendLogLine(std::int32_t formatNumber, std::string_view line,
                                  std::vector<std::string_view>& values) {
    std::string error;
    if (Cut(formatNumber, line, values, error)) {
        return true;
    }
    Report(error.empty() ? "unknown" : error);
    return false;
}

bool LogLineParser::AddLine(const LineReader::Line& line, const CommentRule& comments,
                            std::int32_t formatNumber, LineBatch& batch) {
    if (line.dropped || !(line.printable || IsPrintableLine(line.text)) ||
        comments.IsComment(line.text)) {
        return false;
    }
    const std::string_view text = line.inChunk ? batch.Borrow(line.text) : batch.Keep(line.text);
    batch.AddCut(text, line.end, [&](std::vector<std::string_view>& values) {
        AppendLogLine(formatNumber, text, values);
    });
    return true;
}

}  // namespace corvane::monitoring
