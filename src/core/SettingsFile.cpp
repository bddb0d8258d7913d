/*
 * Loads and saves the program settings as INI text while keeping whatever else the file holds. The
 * text is split into lines that stay as they were read; lookups parse them afresh each time, and a
 * write replaces or inserts single lines, so comments, unknown keys and order survive a save.
 * Loading starts from the defaults and overrides them key by key, so a missing or malformed entry
 * costs only itself. Saving reads the current file again, edits that copy and hands the whole text
 * over to replace the file.
 */
#include "core/SettingsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "core/RecordFiles.h"
#include "core/Text.h"
#include "platform/FileIo.h"

namespace corvane::core {
namespace {

// A settings file is a few hundred bytes; anything beyond this is not one we can keep whole.
constexpr std::size_t kMaxSettingsFileSize = 16 * 1024 * 1024;

// One line split into its parts. The views point into the line that was parsed, so they hold only
// while that string is unchanged.
struct ParsedLine {
    enum Kind { Other, Section, Key } kind = Other;
    std::string_view name;   // section or key name
    std::string_view value;  // key value
};

// Blank lines, lines starting with ';' and lines without a key name come back as Other, which
// lookups pass over. A ';' later in a line is not a comment: "A=1 ; x" has the value "1 ; x",
// which does not parse as an integer.
ParsedLine ParseLine(std::string_view line) {
    ParsedLine parsed;
    const std::string_view text = TrimBlanks(line);
    if (text.empty() || text.front() == ';') {
        return parsed;
    }
    if (text.front() == '[') {
        const std::size_t close = text.find(']');
        parsed.kind = ParsedLine::Section;
        // Without a closing bracket the rest of the line is the name, so "[Config" still opens
        // Config. With one, close - 1 is the length between the brackets: in "[Config]" close is 7
        // and the name has 6 characters.
        parsed.name =
            TrimBlanks(text.substr(1, close == std::string_view::npos ? text.npos : close - 1));
        return parsed;
    }
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0) {
        return parsed;
    }
    // The first '=' separates, so a value may contain more of them: "A=b=c" gives the name "A" and
    // the value "b=c".
    parsed.kind = ParsedLine::Key;
    parsed.name = TrimBlanks(text.substr(0, equals));
    parsed.value = TrimBlanks(text.substr(equals + 1));
    return parsed;
}

// Reads a regular file of reasonable size. Returns 0 or an errno value.
int ReadTextFile(const std::string& path, std::string& text, unsigned& mode) {
    return platform::ReadRegularFile(path, kMaxSettingsFileSize, text, &mode);
}

constexpr const char* kConfig = "Config";
constexpr const char* kLogger = "Logger";

// Loading and saving both build the key here, so the names agree: COL_0 to COL_6 for the seven
// columns.
std::string ColumnKey(std::size_t column) {
    return "COL_" + std::to_string(column);
}

}  // namespace

// Splits at '\n' only and leaves any '\r' at the end of its line, so untouched lines keep their
// own ending. A final newline adds no empty line: "a\nb\n" gives two lines.
IniDocument::IniDocument(std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        m_lines.emplace_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    // The first line decides the ending for lines added later; replaced lines follow the line they
    // replace.
    m_crlf = !m_lines.empty() && !m_lines.front().empty() && m_lines.front().back() == '\r';
}

// Finds the first matching key in any section of that name, and the place where a missing key
// would be inserted. When a key is found the search stops early, so sectionEnd may then be short
// of the real end; callers must test keyLine first.
IniDocument::Location IniDocument::Find(std::string_view section, std::string_view key) const {
    Location location;
    bool inSection = false;       // inside a section of that name
    bool inFirstSection = false;  // inside the first one
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        const ParsedLine line = ParseLine(m_lines[i]);
        if (line.kind == ParsedLine::Section) {
            inSection = EqualsNoCase(line.name, section);
            // This test must come before sectionEnd is set below. A repeated section of the same
            // name then fails it: its keys are still found, but it does not move the insertion
            // point.
            inFirstSection = inSection && location.sectionEnd == npos;
            if (inFirstSection) {
                location.sectionEnd = i + 1;
            }
            continue;
        }
        if (inSection && line.kind == ParsedLine::Key && EqualsNoCase(line.name, key)) {
            location.keyLine = i;
            return location;
        }
        // A new key goes after the section's last line that is not blank, so blank lines
        // before the next section stay where they are.
        if (inFirstSection && !TrimBlanks(m_lines[i]).empty()) {
            // For "[Config]", "A=1", a blank line and "[Logger]", sectionEnd goes from 1 to 2 and
            // stays there, so a new key lands before the blank line. Comment lines count as not
            // blank, so a new key follows them.
            location.sectionEnd = i + 1;
        }
    }
    return location;
}

// An absent key gives nullopt, a key with nothing after the '=' an empty string; saving relies on
// that difference to tell whether a key is already in the file.
std::optional<std::string> IniDocument::Read(std::string_view section, std::string_view key) const {
    const Location location = Find(section, key);
    if (location.keyLine == npos) {
        return std::nullopt;
    }
    return std::string(ParseLine(m_lines[location.keyLine]).value);
}

// Adds only the '\r', because Text() puts the '\n' after every line.
std::string IniDocument::NewLine(std::string text) const {
    if (m_crlf) {
        text += '\r';
    }
    return text;
}

// Replaces the whole line when the key exists, so its old spacing, spelling of the key and
// anything after the value go too. Otherwise the key joins the first section of that name, and
// failing that, a new section at the end of the document.
void IniDocument::Write(std::string_view section, std::string_view key, std::string_view value) {
    std::string line = std::string(key) + "=" + std::string(value);
    const Location location = Find(section, key);
    if (location.keyLine != npos) {
        std::string& old = m_lines[location.keyLine];
        if (!old.empty() && old.back() == '\r') {
            line += '\r';
        }
        old = std::move(line);
    } else if (location.sectionEnd != npos) {
        // The index may equal the number of lines when the section is the last one; the insert is
        // then an append.
        m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(location.sectionEnd),
                       NewLine(std::move(line)));
    } else {
        // Appended: GCC 12 at -O3 reports a false overlap (-Wrestrict) in "[" + std::string(..).
        std::string header = "[";
        header.append(section).append("]");
        m_lines.push_back(NewLine(std::move(header)));
        m_lines.push_back(NewLine(std::move(line)));
    }
}

// Ends every line with '\n', so a file whose last line had no newline gains one.
std::string IniDocument::Text() const {
    std::string text;
    for (const std::string& line : m_lines) {
        text += line;
        text += '\n';
    }
    return text;
}

// Accepts an optional sign, then decimal digits or hexadecimal after "0x" or "$": "-$10" is -16.
// An empty text, a lone sign or prefix, a stray character or a value out of range gives nullopt,
// never a partial number.
std::optional<std::int32_t> ParseIniInteger(std::string_view text) {
    text = TrimBlanks(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    unsigned base = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (!text.empty() && text.front() == '$') {
        base = 16;
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    // Decimal stays within the signed range; hexadecimal may use all 32 bits ($FFFFFFFF = -1).
    const std::uint64_t limit = base == 16 ? 0xFFFFFFFFu : (negative ? 0x80000000u : 0x7FFFFFFFu);
    std::uint64_t value = 0;
    for (const char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value * base + digit;
        // Checking after each digit keeps value within 32 bits before the next multiplication, so
        // the 64-bit arithmetic cannot overflow however long the text is.
        if (value > limit) {
            return std::nullopt;
        }
    }
    auto bits = static_cast<std::uint32_t>(value);
    if (negative) {
        // Negating as unsigned avoids signed overflow at the lowest value: for "-2147483648" bits
        // is 0x80000000, its negation is the same pattern, and the cast yields the minimum.
        bits = 0u - bits;
    }
    return static_cast<std::int32_t>(bits);
}

TSettings LoadSettings(const std::string& dataDir, std::string* error) {
    TSettings settings;
    try {
        std::string text;
        unsigned mode = 0;
        const std::string path = dataDir + kSettingsFileName;
        if (const int readError = ReadTextFile(path, text, mode); readError != 0) {
            // A missing file is the normal first start and is not reported; other read failures
            // set the message, and both return the defaults.
            if (error != nullptr && readError != ENOENT) {
                *error = "The settings were not read, the defaults apply: " +
                         platform::ReadFailureText(path, readError, kMaxSettingsFileSize);
            }
            return settings;
        }
        const IniDocument ini(text);
        // A missing key and an unreadable number both give the fallback, which callers take from
        // the default already in settings, except for ports, where it is 0.
        const auto readInt = [&](const char* section, const std::string& key,
                                 std::int32_t fallback) {
            const std::optional<std::string> value = ini.Read(section, key);
            if (!value) {
                return fallback;
            }
            return ParseIniInteger(*value).value_or(fallback);
        };
        // Any number but 0 is true. A word such as "true" is not a number and leaves the default
        // in place.
        const auto readBool = [&](const char* key, bool fallback) {
            return readInt(kConfig, key, fallback ? 1 : 0) != 0;
        };
        settings.ShowLogWindowStartup =
            readBool("SHOW_LOG_WINDOW_STARTUP", settings.ShowLogWindowStartup);
        settings.ShowMainWindowStartup =
            readBool("SHOW_MAIN_WINDOW_STARTUP", settings.ShowMainWindowStartup);
        settings.AutoScrollLogWindow =
            readBool("AUTO_SCROLL_LOG_WINDOW", settings.AutoScrollLogWindow);
        settings.OpenNewLogWindow = readBool("OPEN_NEW_LOG_WINDOW", settings.OpenNewLogWindow);
        settings.RunAsService = readBool("RUN_AS_SERVICE", settings.RunAsService);
        // Only the low byte is kept, so 258 is read as 2.
        settings.NewLogType =
            static_cast<std::uint8_t>(readInt(kConfig, "NEW_LOG_TYPE", settings.NewLogType) & 0xFF);
        // Out-of-range values fall back to the defaults: a limit of 0 would stop reception.
        const auto readPositive = [&](const char* key, std::int32_t fallback) {
            const std::int32_t value = readInt(kConfig, key, fallback);
            return value > 0 ? value : fallback;
        };
        settings.ReceiveQueueLimit = readPositive("RX_QUEUE_LIMIT", settings.ReceiveQueueLimit);
        settings.ReceiveBufferBytes = readPositive("RX_BUFFER_BYTES", settings.ReceiveBufferBytes);
        // Not read through readPositive, because 0 is a valid setting here; negative values are
        // put back to the default further down.
        settings.MaxAutoWindows = readInt(kConfig, "MAX_AUTO_WINDOWS", settings.MaxAutoWindows);
        settings.DatabaseSpoolBytes = readPositive("DB_SPOOL_BYTES", settings.DatabaseSpoolBytes);
        settings.DatabaseTimeoutSeconds =
            readPositive("DB_STATEMENT_TIMEOUT", settings.DatabaseTimeoutSeconds);
        const std::int32_t nice = readInt(kConfig, "DB_WRITER_NICE", settings.DatabaseWriterNice);
        // Outside 0 to 19 the default stays; the value is not clamped to the nearer end.
        if (nice >= 0 && nice <= 19) {
            settings.DatabaseWriterNice = nice;
        }
        // A port out of range switches that listener off rather than binding somewhere else.
        const auto readPort = [&](const char* key) {
            const std::int32_t value = readInt(kConfig, key, 0);
            return value > 0 && value <= 65535 ? value : 0;
        };
        settings.TcpPort = readPort("TCP_PORT");
        settings.TlsPort = readPort("TLS_PORT");
        settings.TlsCert = ini.Read(kConfig, "TLS_CERT").value_or("");
        settings.TlsKey = ini.Read(kConfig, "TLS_KEY").value_or("");
        settings.TlsCa = ini.Read(kConfig, "TLS_CA").value_or("");
        settings.TcpMaxMessage = readPositive("TCP_MAX_MESSAGE", settings.TcpMaxMessage);
        settings.TcpMaxConnections =
            readPositive("TCP_MAX_CONNECTIONS", settings.TcpMaxConnections);
        if (settings.MaxAutoWindows < 0) {
            settings.MaxAutoWindows = TSettings::kDefaultMaxAutoWindows;
        }
        settings.WindowTop = readInt(kLogger, "WindowTop", settings.WindowTop);
        settings.WindowLeft = readInt(kLogger, "WindowLeft", settings.WindowLeft);
        settings.WindowWidth = readInt(kLogger, "WindowWidth", settings.WindowWidth);
        settings.WindowHeight = readInt(kLogger, "WindowHeight", settings.WindowHeight);
        for (std::size_t column = 0; column < settings.ColumnWidths.size(); ++column) {
            settings.ColumnWidths[column] =
                readInt(kLogger, ColumnKey(column), settings.ColumnWidths[column]);
        }
    } catch (const std::bad_alloc&) {
        // Settings may be half filled at this point, so a fresh set of defaults is returned
        // instead of a mixture.
        return TSettings{};
    }
    return settings;
}

// With geometryOnly only the window position, size and column widths are written, and the Config
// lines stay as the file has them. Keys meant to be set by hand, such as RX_QUEUE_LIMIT, are not
// written in either case but survive because the existing text is edited.
Status SaveSettings(const std::string& dataDir, const TSettings& settings, bool geometryOnly) {
    const std::string path = dataDir + kSettingsFileName;
    const Status failure = Status::Error("Unable to write to " + path);
    try {
        std::string text;
        unsigned mode = 0644;
        const int readError = ReadTextFile(path, text, mode);
        // Anything but a missing file means content we cannot keep: leave it alone.
        if (readError != 0 && readError != ENOENT) {
            return failure;
        }
        if (readError == ENOENT) {
            // Both are reset so that a new file does not depend on what the failed read left in
            // them. For an existing file, mode comes from the read and is passed on when the file
            // is replaced.
            mode = 0644;
            text.clear();
        }
        IniDocument ini(text);
        const auto writeInt = [&](const char* section, const std::string& key, std::int32_t value) {
            ini.Write(section, key, std::to_string(value));
        };
        if (!geometryOnly) {
            writeInt(kConfig, "SHOW_LOG_WINDOW_STARTUP", settings.ShowLogWindowStartup ? 1 : 0);
            writeInt(kConfig, "SHOW_MAIN_WINDOW_STARTUP", settings.ShowMainWindowStartup ? 1 : 0);
            writeInt(kConfig, "AUTO_SCROLL_LOG_WINDOW", settings.AutoScrollLogWindow ? 1 : 0);
            writeInt(kConfig, "OPEN_NEW_LOG_WINDOW", settings.OpenNewLogWindow ? 1 : 0);
            writeInt(kConfig, "RUN_AS_SERVICE", settings.RunAsService ? 1 : 0);
            writeInt(kConfig, "NEW_LOG_TYPE", settings.NewLogType);
            // The listeners' keys appear once they are used, so that a file of a program
            // that only ever listened on UDP stays as it was.
            const auto writeText = [&](const char* key, const std::string& value) {
                // An empty value is still written when the key exists; skipping it would leave the
                // old path or port in the file, and it would come back at the next load.
                if (!value.empty() || ini.Read(kConfig, key)) {
                    ini.Write(kConfig, key, value);
                }
            };
            const auto writePort = [&](const char* key, std::int32_t value) {
                // Port 0 becomes an empty text, so a listener that was never used adds no key. One
                // switched off leaves "TCP_PORT=", which does not parse as a number and so loads
                // as 0 again.
                writeText(key, value != 0 ? std::to_string(value) : std::string());
            };
            writePort("TCP_PORT", settings.TcpPort);
            writePort("TLS_PORT", settings.TlsPort);
            writeText("TLS_CERT", settings.TlsCert);
            writeText("TLS_KEY", settings.TlsKey);
            writeText("TLS_CA", settings.TlsCa);
        }
        writeInt(kLogger, "WindowTop", settings.WindowTop);
        writeInt(kLogger, "WindowLeft", settings.WindowLeft);
        writeInt(kLogger, "WindowWidth", settings.WindowWidth);
        writeInt(kLogger, "WindowHeight", settings.WindowHeight);
        for (std::size_t column = 0; column < settings.ColumnWidths.size(); ++column) {
            writeInt(kLogger, ColumnKey(column), settings.ColumnWidths[column]);
        }
        // Reached only after all edits succeeded in memory, so running out of memory during them
        // leaves the file on disk untouched.
        if (ReplaceFileContent(path, ini.Text(), mode) != 0) {
            return failure;
        }
    } catch (const std::bad_alloc&) {
        return failure;
    }
    return {};
}

}  // namespace corvane::core
