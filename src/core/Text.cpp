/*
 * Works on borrowed bytes: trimming and cutting hand back a narrower view into the caller's text,
 * so the result lives no longer than that text. Search and comparison fold one byte at a time and
 * only for ASCII letters, which leaves the bytes of longer UTF-8 sequences as they are. Validation
 * walks a text sequence by sequence through a single decoder, whose zero result means malformed or
 * cut-off input.
 */
#include "core/Text.h"

namespace corvane::core {

namespace {

// Shrinks the view from the front, then from the back. Text made up wholly of trimmed bytes is
// used up by the first loop, and the empty checks keep front() and back() off an empty view.
template <typename IsTrimmed>
std::string_view Trim(std::string_view value, IsTrimmed isTrimmed) {
    while (!value.empty() && isTrimmed(value.front())) {
        value.remove_prefix(1);
    }
    while (!value.empty() && isTrimmed(value.back())) {
        value.remove_suffix(1);
    }
    return value;
}

}  // namespace

std::string AsciiUpper(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        c = AsciiUpper(c);
    }
    return result;
}

std::string AsciiLower(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        c = AsciiLower(c);
    }
    return result;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

std::size_t FindNoCase(std::string_view text, std::string_view pattern, std::size_t from) {
    // from is tested first so that the subtraction cannot wrap. Past this check the pattern fits
    // at from, so last below is at least from.
    if (from > text.size() || pattern.size() > text.size() - from) {
        return std::string_view::npos;
    }
    if (pattern.empty()) {
        return from;
    }
    const char first = AsciiLower(pattern.front());
    const std::string_view rest = pattern.substr(1);
    const std::size_t last = text.size() - pattern.size();
    for (std::size_t at = from; at <= last; ++at) {
        if (AsciiLower(text[at]) == first && EqualsNoCase(text.substr(at + 1, rest.size()), rest)) {
            return at;
        }
    }
    return std::string_view::npos;
}

std::size_t Utf8SequenceAt(std::string_view text, char32_t* codePoint) {
    if (text.empty()) {
        return 0;
    }
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        if (codePoint != nullptr) {
            *codePoint = lead;
        }
        return 1;
    }
    std::size_t length = 0;
    // low and high bound the second byte only. Some lead bytes allow less than 80 to BF there, and
    // that narrower range is what refuses overlong forms, surrogates and values above U+10FFFF;
    // later bytes need only be continuations.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong form
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;  // at most U+10FFFF
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 82 hex and ends as
        // 20AC, the euro sign.
        value = (value << 6) | (byte(k) & 0x3F);
    }
    if (codePoint != nullptr) {
        *codePoint = value;
    }
    return length;
}

bool IsWellFormedUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = Utf8SequenceAt(text.substr(i));
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string_view CutUtf8(std::string_view value, std::size_t maxBytes) {
    if (value.size() <= maxBytes) {
        return value;
    }
    // When the first byte left out continues a sequence, find that sequence's lead byte (at
    // most three bytes back) and cut before it if the sequence crosses the cut. Bytes that do
    // not form UTF-8 are cut where they fall.
    const auto isContinuation = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    // For the bytes 61 E2 82 AC and maxBytes 3, lead steps back from AC to E2 at position 1. That
    // sequence needs 3 bytes and only 2 fit, so the result is the single byte 61.
    std::size_t lead = maxBytes;
    while (lead > 0 && maxBytes - lead < 3 &&
           isContinuation(static_cast<unsigned char>(value[lead]))) {
        --lead;
    }
    const auto leadByte = static_cast<unsigned char>(value[lead]);
    std::size_t sequence = 1;
    if ((leadByte & 0xE0) == 0xC0) {
        sequence = 2;
    } else if ((leadByte & 0xF0) == 0xE0) {
        sequence = 3;
    } else if ((leadByte & 0xF8) == 0xF0) {
        sequence = 4;
    }
    if (lead < maxBytes && sequence > maxBytes - lead) {
        return value.substr(0, lead);
    }
    return value.substr(0, maxBytes);
}

std::string_view TrimControl(std::string_view value) {
    return Trim(value, [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
}

std::string_view TrimBlanks(std::string_view value) {
    return Trim(value, [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

}  // namespace corvane::core
