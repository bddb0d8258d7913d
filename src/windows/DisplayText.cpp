/*
 * Decides once for the whole text whether it is UTF-8 or Latin-1, then lets AppendVisible escape
 * the controls; a single malformed byte switches all of it to Latin-1.
 */
#include "windows/DisplayText.h"

#include "core/Text.h"
#include "windows/LogRowFormat.h"

namespace corvane::windows {

namespace {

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
            // The text collected so far was written first, which keeps the escape in its place.
            utf8.clear();
            static constexpr char kDigits[] = "0123456789abcdef";
            out += "\\x";
            out += kDigits[byte >> 4];
            out += kDigits[byte & 0x0F];
        } else {
            // U+00A0 to U+00FF take two bytes in UTF-8: 0xE9 becomes 0xC3 0xA9.
            utf8 += static_cast<char>(0xC0 | (byte >> 6));
            utf8 += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    AppendVisible(out, utf8);
}

}  // namespace

std::string DisplayText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    if (core::IsWellFormedUtf8(text)) {
        AppendVisible(out, text);
    } else {
        AppendLatin1Visible(out, text);
    }
    return out;
}

}  // namespace corvane::windows
