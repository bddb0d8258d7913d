#include "monitoring/ByteScan.h"
#include "monitoring/ShortCopy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace corvane::monitoring {
namespace {

// The bytes that sit at the edges of the scans' tests: control, DEL, the high half, the mark of
// the file export's tokens, the separators of the usual formats.
const std::vector<unsigned char> kEdgeBytes = {0x00, 0x1F, ' ',  '"',  '%',  '~',
                                               0x7F, 0x80, 0xC3, 0xFF, '\t', ','};

// Lines of every length from 0 to 40 (around the 16-byte blocks) and a few beyond the 64-byte
// window, each edge byte at every position, alone and followed by another edge byte.
std::vector<std::string> EdgeLines() {
    std::vector<std::string> lines;
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length <= 40; ++length) {
        lengths.push_back(length);
    }
    for (const std::size_t length : {47, 48, 63, 64, 65, 79, 80, 81, 130}) {
        lengths.push_back(length);
    }
    for (const std::size_t length : lengths) {
        lines.emplace_back(length, 'x');
        for (std::size_t at = 0; at < length; ++at) {
            for (const unsigned char byte : kEdgeBytes) {
                std::string line(length, 'x');
                line[at] = static_cast<char>(byte);
                lines.push_back(line);
                if (at + 1 < length) {
                    line[at + 1] = static_cast<char>(byte == 0xFF ? 0x00 : 0xFF);
                    lines.push_back(line);
                }
            }
        }
    }
    return lines;
}

TEST(ByteScan, PrintableRunGivesWhatTheReferenceGives) {
    for (const std::string& line : EdgeLines()) {
        ASSERT_EQ(PrintableRun(line), PrintableRunReference(line)) << testing::PrintToString(line);
        ASSERT_EQ(IsPrintableLine(line), PrintableRunReference(line) == line.size());
        // From every offset, so the blocks start at every alignment.
        for (std::size_t from = 1; from < line.size() && from < 17; ++from) {
            const std::string_view rest = std::string_view(line).substr(from);
            ASSERT_EQ(PrintableRun(rest), PrintableRunReference(rest))
                << testing::PrintToString(line) << " from " << from;
        }
    }
}

TEST(ByteScan, WindowBitsAreWhatTheReferenceFinds) {
    const std::vector<std::pair<char, char>> wanted = {
        {' ', '"'}, {' ', 0}, {',', '%'}, {'\0', ' '}, {'\x80', '\xFF'}, {'\x7F', '\x00'}};
    for (const std::string& line : EdgeLines()) {
        for (std::size_t from = 0; from < line.size(); ++from) {
            for (const auto& [first, second] : wanted) {
                const WindowBits fast = FindInWindow(line, from, first, second);
                const WindowBits plain = FindInWindowReference(line, from, first, second);
                ASSERT_EQ(fast.first, plain.first)
                    << testing::PrintToString(line) << " from " << from << " " << int(first);
                ASSERT_EQ(fast.second, plain.second)
                    << testing::PrintToString(line) << " from " << from << " " << int(second);
            }
        }
    }
}

TEST(LineAcceptance, PrintableMeansCodes32To126Only) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},       {" ~plain text 0123456789", true},
        {"a\tb", false},  {std::string("a\0b", 3), false},
        {"a\x7f", false}, {"caf\xc3\xa9", false},
        {"\r", false},    {"\x1f", false},
    };
    for (const auto& [line, printable] : cases) {
        EXPECT_EQ(IsPrintableLine(line), printable) << testing::PrintToString(line);
    }
    // Each kind of byte at each place of an eight-byte word, after a run of printable ones.
    for (const unsigned char bad : {0, 9, 31, 127, 128, 200, 255}) {
        for (std::size_t at = 0; at < 20; ++at) {
            std::string text(20, '~');
            text[at] = static_cast<char>(bad);
            if (at + 1 < text.size()) {
                text[at + 1] = static_cast<char>(bad == 255 ? 0 : 255);  // a carry or borrow
            }
            EXPECT_EQ(PrintableRun(text), at) << int(bad) << " at " << at;
            EXPECT_FALSE(IsPrintableLine(text));
        }
    }
    EXPECT_EQ(PrintableRun(std::string(21, ' ')), 21u);
}

// The short copies against memcpy: every length around their word sizes and past sixteen, each
// into a destination whose bytes after the piece must stay as they were (CopyShort) or may be
// written over up to sixteen bytes from its start (CopySixteen).
TEST(ShortCopy, CopiesGiveWhatMemcpyGives) {
    std::string source(64, '\0');
    for (std::size_t i = 0; i < source.size(); ++i) {
        source[i] = static_cast<char>(kEdgeBytes[i % kEdgeBytes.size()] + i);
    }
    for (std::size_t n = 0; n <= 40; ++n) {
        for (const std::size_t from : {0, 1, 7, 15}) {
            const std::string_view piece = std::string_view(source).substr(from, n);
            std::string expected(64, '\x55');
            if (n > 0) {
                std::memcpy(expected.data(), piece.data(), n);
            }
            std::string copied(64, '\x55');
            ASSERT_EQ(CopyShort(copied.data(), piece), copied.data() + n) << n;
            ASSERT_EQ(copied, expected) << n << " from " << from;
            if (n <= 16) {
                std::string sixteen(64, '\x55');
                ASSERT_EQ(CopySixteen(sixteen.data(), piece.data(), n), sixteen.data() + n);
                ASSERT_EQ(sixteen.substr(0, n), expected.substr(0, n)) << n;
                ASSERT_EQ(sixteen.substr(16), expected.substr(16)) << n;
            }
        }
    }
}

}  // namespace
}  // namespace corvane::monitoring
