/*
 * Turns text of unknown encoding into UTF-8 for display. DisplayText has IsWellFormedUtf8 check
 * the whole text first and hands valid text to AppendVisible as it stands. One malformed sequence
 * is enough for the whole text to be read as Latin-1 instead, where each byte is a character of
 * its own.
 */
#include "ui/DisplayText.h"

#include "ui/LogRowFormat.h"

namespace corvane::ui {

namespace {

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

void AppendLatin1Visible(std::string& out, std::string_view text) {
    std::string utf8;
    utf8.reserve(text.size() * 2);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            utf8 += c;
        } else if (byte < 0xA0) {
            // A C1 control: AppendVisible would show its two UTF-8 bytes; the sender sent one.
            AppendVisible(out, utf8);
            // These characters are already in the output; kept here, they would appear a second
            // time after the escape.
            utf8.clear();
            static constexpr char kDigits[] = "0123456789abcdef";
            out += "\\x";
            out += kDigits[byte >> 4];
            out += kDigits[byte & 0x0F];
        } else {
            // The two-byte form of a Latin-1 character: 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29
            // = 0xA9.
            utf8 += static_cast<char>(0xC0 | (byte >> 6));
            utf8 += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    AppendVisible(out, utf8);
}

}  // namespace

bool IsWellFormedUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size;) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // 0xC0 and 0xC1 could only begin overlong forms of ASCII characters, so the two-byte leads
        // start at 0xC2.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong form
            high = lead == 0xED ? 0x9F : 0xBF;  // no surrogate
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;  // at most U+10FFFF
        } else {
            return false;
        }
        // The length is tested first, so a sequence cut off by the end of the text is refused
        // before its missing bytes are read. Only the second byte can have a narrowed range; later
        // ones are plain continuation bytes.
        if (size - i < length || bytes[i + 1] < low || bytes[i + 1] > high) {
            return false;
        }
        for (std::size_t k = 2; k < length; ++k) {
            if (!IsContinuation(bytes[i + k])) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

std::string DisplayText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    if (IsWellFormedUtf8(text)) {
        AppendVisible(out, text);
    } else {
        AppendLatin1Visible(out, text);
    }
    return out;
}

}  // namespace corvane::ui
