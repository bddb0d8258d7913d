// Byte-string helpers that never consult the locale: ASCII letter case, comparison and search
// ignoring it, cutting without splitting a UTF-8 sequence, and trimming. Only the ASCII letters
// A to Z and a to z have a case here; every other byte, UTF-8 included, passes unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::core {

constexpr char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string AsciiUpper(std::string_view text);
std::string AsciiLower(std::string_view text);

// True when the texts differ at most in the case of ASCII letters.
bool EqualsNoCase(std::string_view a, std::string_view b);

// The position of the first occurrence of pattern in text at or after from, ignoring the case of
// ASCII letters; npos when there is none. As with std::string_view::find, an empty pattern is
// found at from (callers for whom an empty pattern never matches say so themselves).
std::size_t FindNoCase(std::string_view text, std::string_view pattern, std::size_t from = 0);

// The length of the well-formed UTF-8 sequence that starts text (1 for an ASCII byte; no
// overlong form, no surrogate, at most U+10FFFF), with its code point; 0 when the bytes form
// none. The one definition of UTF-8 validity for the whole program.
std::size_t Utf8SequenceAt(std::string_view text, char32_t* codePoint = nullptr);
// True when the bytes are well-formed UTF-8 throughout.
bool IsWellFormedUtf8(std::string_view text);

// The longest prefix of value that fits in maxBytes without splitting a UTF-8 sequence.
// Bytes that are not valid UTF-8 are cut like any other byte.
std::string_view CutUtf8(std::string_view value, std::size_t maxBytes);

// Removes spaces and control characters (bytes of code 32 and below) at both ends.
std::string_view TrimControl(std::string_view value);

// Removes spaces, tabs and carriage returns at both ends: the blanks around the parts of a
// settings file line, where a CR LF line end leaves its CR behind once the text is split at LF.
std::string_view TrimBlanks(std::string_view value);

}  // namespace corvane::core
