// CORVANE.INI: the sections-and-keys text file behind TSettings, and the reader/writer that
// keeps other programs' sections, keys, comments and line order as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Settings.h"
#include "platform/Status.h"

namespace corvane::core {

inline constexpr const char* kSettingsFileName = "CORVANE.INI";

// An INI text held line by line. Section and key names compare without regard to ASCII letter
// case; where a key appears twice (also in a repeated section), the first one counts. Lines
// without "=", comments (";") and lines before the first section are kept but never read.
class IniDocument {
  public:
    IniDocument() = default;
    explicit IniDocument(std::string_view text);

    // The value, trimmed of spaces and tabs; nothing when the key is missing.
    std::optional<std::string> Read(std::string_view section, std::string_view key) const;
    // Changes the key's line in place, or adds it at the end of its section, or adds the
    // section at the end of the text.
    void Write(std::string_view section, std::string_view key, std::string_view value);
    std::string Text() const;

  private:
    struct Location {
        std::size_t keyLine = npos;     // line of the key, if present
        std::size_t sectionEnd = npos;  // where a new key of the first such section goes
    };
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    Location Find(std::string_view section, std::string_view key) const;
    std::string NewLine(std::string text) const;

    std::vector<std::string> m_lines;  // without "\n"; a CR of a CR LF file stays
    bool m_crlf = false;
};

// An integer the way the settings file holds it: decimal, or hexadecimal after 0x, 0X or $,
// with an optional sign, within 32 bits. Nothing for anything else.
std::optional<std::int32_t> ParseIniInteger(std::string_view text);

// Reads DataDir + "CORVANE.INI"; a missing or unreadable file, a missing key or a value that
// is not a number gives the default. Never fails and never creates the file. A file that is
// there but cannot be read (too large, not a regular file) is named in error, when given.
TSettings LoadSettings(const std::string& dataDir, std::string* error = nullptr);

// Writes the "Config" keys (unless geometryOnly) and the "Logger" keys into the file, keeping
// everything else in it, and replaces the file whole. Fails with "Unable to write to <file>";
// on failure the file is unchanged.
Status SaveSettings(const std::string& dataDir, const TSettings& settings, bool geometryOnly);

}  // namespace corvane::core
