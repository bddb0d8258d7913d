#include "core/Text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::core {
namespace {

TEST(Text, OnlyTheAsciiLettersChangeCase) {
    struct Case {
        std::string text;
        std::string upper;
        std::string lower;
    };
    const std::vector<Case> cases = {
        {"", "", ""},
        {"Oct 11 22:14:15", "OCT 11 22:14:15", "oct 11 22:14:15"},
        {"@[`{", "@[`{", "@[`{"},  // the neighbours of A, Z, a and z
        {"AZaz", "AZAZ", "azaz"},
        {"Gr\xC3\x9C\xC3\x9F", "GR\xC3\x9C\xC3\x9F", "gr\xC3\x9C\xC3\x9F"},  // Ü and ß stay
        {"I\xC4\xB0i\xC4\xB1", "I\xC4\xB0I\xC4\xB1", "i\xC4\xB0i\xC4\xB1"},  // so do İ and ı
        {std::string("a\0B", 3), std::string("A\0B", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AsciiUpper(c.text), c.upper) << c.text;
        EXPECT_EQ(AsciiLower(c.text), c.lower) << c.text;
    }
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        const bool upper = byte >= 'A' && byte <= 'Z';
        const bool lower = byte >= 'a' && byte <= 'z';
        EXPECT_EQ(AsciiLower(c), upper ? static_cast<char>(byte + 32) : c) << byte;
        EXPECT_EQ(AsciiUpper(c), lower ? static_cast<char>(byte - 32) : c) << byte;
    }
}

TEST(Text, EqualityAndSearchIgnoreOnlyAsciiCase) {
    struct Case {
        std::string text;
        std::string pattern;
        bool equal;
        std::size_t found;  // FindNoCase from 0
    };
    constexpr std::size_t npos = std::string::npos;
    const std::vector<Case> cases = {
        {"", "", true, 0},
        {"abc", "", false, 0},
        {"", "a", false, npos},
        {"Config", "CONFIG", true, 0},
        {"Config", "Confi", false, 0},
        {"Confi", "Config", false, npos},
        {"disk ERROR on sda", "error", false, 5},
        {"error, Error, ERROR", "ERROR", false, 0},
        {"eerror", "error", false, 1},  // a near miss first, then the hit
        {"aaab", "aab", false, 1},
        {"at the end: Fan", "fAN", false, 12},
        {"Gr\xC3\x9C\xC3\x9F", "gr\xC3\xBC", false, npos},  // "grü" is not "GrÜ"
        {"Gr\xC3\x9C\xC3\x9F", "GR\xC3\x9C", false, 0},
        {"[x]", "[X]", true, 0},
        {"@", "`", false, npos},  // 0x40 and 0x60 are no letters
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EqualsNoCase(c.text, c.pattern), c.equal) << c.text << " / " << c.pattern;
        EXPECT_EQ(EqualsNoCase(c.pattern, c.text), c.equal) << c.text << " / " << c.pattern;
        EXPECT_EQ(FindNoCase(c.text, c.pattern), c.found) << c.text << " / " << c.pattern;
    }
}

TEST(Text, FindNoCaseStartsAtTheGivenPosition) {
    const std::string text = "Error one, error two";
    EXPECT_EQ(FindNoCase(text, "ERROR", 0), 0u);
    EXPECT_EQ(FindNoCase(text, "ERROR", 1), 11u);
    EXPECT_EQ(FindNoCase(text, "ERROR", 12), std::string::npos);
    EXPECT_EQ(FindNoCase(text, "", text.size()), text.size());
    EXPECT_EQ(FindNoCase(text, "", text.size() + 1), std::string::npos);
    EXPECT_EQ(FindNoCase(text, "two", 100), std::string::npos);
}

TEST(Text, CutUtf8NeverSplitsASequence) {
    struct Case {
        std::string value;
        std::size_t maxBytes;
        std::string cut;
    };
    const std::string euro = "\xE2\x82\xAC";
    const std::string smile = "\xF0\x9F\x98\x80";
    const std::vector<Case> cases = {
        {"abc", 5, "abc"},
        {"abc", 3, "abc"},
        {"abcd", 3, "abc"},
        {"abc", 0, ""},
        {"ab\xC3\xA9", 3, "ab"},  // é would straddle the cut
        {"ab\xC3\xA9", 4, "ab\xC3\xA9"},
        {"a" + euro + "z", 2, "a"},
        {"a" + euro + "z", 3, "a"},
        {"a" + euro + "z", 4, "a" + euro},
        {smile + "z", 3, ""},
        {smile + "z", 4, smile},
        {"ab\x80\x80\x80\x80\x80", 3, "ab\x80"},  // not UTF-8: cut where it falls
        {"\xC3\xA9\xC3\xA9", 3, "\xC3\xA9"},
        // Logger captions cut to the 63 bytes of a tray tip.
        {"Logger [" + std::string(54, 'y') + "\xC3\xA9]", 63, "Logger [" + std::string(54, 'y')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CutUtf8(c.value, c.maxBytes), c.cut) << c.value << " to " << c.maxBytes;
    }
}

// The one UTF-8 rule the program uses: what a database keeps, what a screen shows as text.
TEST(Text, Utf8SequencesAreTakenOnlyWhenWellFormed) {
    struct Case {
        std::string text;
        std::size_t length;
        char32_t codePoint;
    };
    const std::vector<Case> cases = {
        {"A", 1, U'A'},
        {std::string(1, '\0'), 1, 0},
        {"\xc2\x80", 2, 0x80},  // smallest two-byte form
        {"\xdf\xbf", 2, 0x7FF},
        {"\xe0\xa0\x80", 3, 0x800},
        {"\xed\x9f\xbf", 3, 0xD7FF},  // just below the surrogates
        {"\xee\x80\x80", 3, 0xE000},  // just above them
        {"\xf0\x90\x80\x80", 4, 0x10000},
        {"\xf4\x8f\xbf\xbf", 4, 0x10FFFF},
        {"\xe2\x82\xac\xff", 3, 0x20AC},  // only the first sequence counts
        {"\xc0\xaf", 0, 0},               // overlong '/'
        {"\xc1\xbf", 0, 0},
        {"\xe0\x9f\xbf", 0, 0},      // overlong three-byte form
        {"\xf0\x8f\xbf\xbf", 0, 0},  // overlong four-byte form
        {"\xed\xa0\x80", 0, 0},      // surrogate
        {"\xf4\x90\x80\x80", 0, 0},  // above U+10FFFF
        {"\xf5\x80\x80\x80", 0, 0},
        {"\x80", 0, 0},          // a continuation byte alone
        {"\xe2\x82", 0, 0},      // cut short
        {"\xe2\x28\xa1", 0, 0},  // a continuation missing
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        char32_t codePoint = 0xFFFFFFFF;
        EXPECT_EQ(core::Utf8SequenceAt(c.text, &codePoint), c.length) << c.text;
        if (c.length > 0) {
            EXPECT_EQ(codePoint, c.codePoint) << c.text;
        }
        EXPECT_EQ(core::IsWellFormedUtf8(c.text), c.length == c.text.size()) << c.text;
    }
}

TEST(Text, TrimsTakeOnlyTheirBytesAndOnlyAtTheEnds) {
    struct Case {
        std::string value;
        std::string control;  // TrimControl
        std::string blanks;   // TrimBlanks
    };
    const std::vector<Case> cases = {
        {"", "", ""},
        {"   ", "", ""},
        {" \t key = value \r", "key = value", "key = value"},
        {"\t\r\n x y\x01 ", "x y", "\n x y\x01"},
        {std::string("\0a\0", 3), "a", std::string("\0a\0", 3)},
        {"\x1F"
         "a"
         "\x7F",
         "a\x7F",
         "\x1F"
         "a"
         "\x7F"},  // DEL is above 32
        {"\xC3\xA9", "\xC3\xA9", "\xC3\xA9"},
        {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},  // a UTF-8 byte is no blank
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TrimControl(c.value), c.control) << c.value;
        EXPECT_EQ(TrimBlanks(c.value), c.blanks) << c.value;
    }
}

}  // namespace
}  // namespace corvane::core
