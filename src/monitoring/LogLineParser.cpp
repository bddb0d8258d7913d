#include "monitoring/LogLineParser.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/Text.h"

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
        const std::size_t n = std::min<std::size_t>(64, m_line.size() - from);
        const char* p = m_line.data() + from;
        std::uint64_t separators = 0;
        std::uint64_t groups = 0;
        std::size_t i = 0;
#if defined(__SSE2__)
        if (m_line.size() >= 16) {
            const __m128i separator = _mm_set1_epi8(m_separator);
            const __m128i group = _mm_set1_epi8(m_group);
            const auto mask = [&](const char* at, std::size_t drop, std::size_t shift) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
                const auto found = [&](__m128i wanted) {
                    const auto hits =
                        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)));
                    return static_cast<std::uint64_t>(hits >> drop) << shift;
                };
                separators |= found(separator);
                if (m_group != 0) {
                    groups |= found(group);
                }
            };
            for (; i + 16 <= n; i += 16) {
                mask(p + i, 0, i);
            }
            if (i < n) {
                // The window ends with the line: the sixteen bytes that end there, those
                // before p + i dropped.
                mask(m_line.data() + m_line.size() - 16, 16 - (n - i), i);
                i = n;
            }
        }
#endif
        for (; i < n; ++i) {
            separators |= static_cast<std::uint64_t>(p[i] == m_separator) << i;
            groups |= static_cast<std::uint64_t>(m_group != 0 && p[i] == m_group) << i;
        }
        m_start = from;
        m_end = from + n;
        m_separatorBits = separators;
        m_groupBits = groups;
    }

    std::string_view m_line;
    char m_separator;
    char m_group;
    std::size_t m_start = 0;
    std::size_t m_end = 0;  // no window yet
    std::uint64_t m_separatorBits = 0;
    std::uint64_t m_groupBits = 0;
};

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

namespace {

// PrintableRun eight bytes at a time, for what the sixteen-byte search leaves.
std::size_t PrintableTail(std::string_view text) {
    // A byte below 32 or above 126 sets the top bit of its lane in one of the three terms (the
    // usual "has a byte less than n" test, and bytes of 127 and up). A borrow or carry can mark
    // a later lane as well, never an earlier one, so the lowest mark is the first such byte
    // (lowest is first in memory on a little-endian machine only).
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

}  // namespace

std::size_t PrintableRun(std::string_view text) {
    bool marked = false;
    return PrintableRun(text, '\0', marked);  // a NUL is never in the run
}

std::size_t PrintableRun(std::string_view text, char mark, bool& marked) {
    std::size_t i = 0;
    marked = false;
#if defined(__SSE2__)
    // Sixteen at a time: as signed bytes, the unprintable ones are those below 32 (which takes
    // in 128..255) and those above 126. The mark's places are gathered on the way.
    const __m128i low = _mm_set1_epi8(32);
    const __m128i high = _mm_set1_epi8(126);
    const __m128i wanted = _mm_set1_epi8(mark);
    __m128i seen = _mm_setzero_si128();
    for (; i + 16 <= text.size(); i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        const auto marks = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmplt_epi8(bytes, low), _mm_cmpgt_epi8(bytes, high))));
        const __m128i hits = _mm_cmpeq_epi8(bytes, wanted);
        if (marks != 0) {
            const auto at = static_cast<unsigned>(std::countr_zero(marks));
            const auto before = static_cast<unsigned>(_mm_movemask_epi8(hits)) & ((1u << at) - 1);
            marked = _mm_movemask_epi8(seen) != 0 || before != 0;
            return i + at;
        }
        seen = _mm_or_si128(seen, hits);
    }
    marked = _mm_movemask_epi8(seen) != 0;
#endif
    const std::size_t run = i + PrintableTail(text.substr(i));
    marked = marked || std::memchr(text.data() + i, mark, run - i) != nullptr;
    return run;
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

bool LogLineParser::ParseLogLine(std::int32_t formatNumber, std::string_view line,
                                 std::vector<std::string>& values) {
    std::string error;
    m_views.clear();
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
