/*
 * Writes the data directory's rules to a file, or replaces them with a file's. Export loads the
 * record files, turns them into text and writes it without contacting a running program. Import
 * parses the file before it changes anything, then tries the single instance lock: if a program
 * already runs, the text is sent to its control socket, otherwise the rules are saved to the
 * record files from here. Both report a failure on err and return 1.
 */
#include "app/RulesCommands.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/Diagnostics.h"
#include "core/RecordFiles.h"
#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "platform/FileIo.h"
#include "platform/MainLoop.h"
#include "platform/SingleInstance.h"
#include "platform/UserInteraction.h"
#include "runtime/ControlClient.h"
#include "runtime/RulesText.h"

namespace corvane::app {
namespace {

// Keeps what the record files' load and save put on the status line: said at the end, and a
// file of another version stops an export rather than export nothing.
class CollectingStatusLine final : public core::StatusLine {
  public:
    // Panel 0 only; an empty text clears the panel and leaves nothing to report.
    void ShowStatus(int panel, const std::string& text) override {
        if (panel == 0 && !text.empty()) {
            Texts.push_back(text);
        }
    }
    std::vector<std::string> Texts;
};

// Diagnostics for a command that ends at once: the error log of the data directory, the
// status texts collected.
class CommandDiagnostics {
  public:
    explicit CommandDiagnostics(const std::string& dataDir)
        : m_diagnostics(dataDir, m_clock, m_eventLog, m_interaction) {
        m_diagnostics.AttachStatusLine(&m_loop, &m_line);
    }
    // Detaches before any member is destroyed, so the diagnostics are not left attached to m_loop
    // or m_line.
    ~CommandDiagnostics() { m_diagnostics.AttachStatusLine(nullptr, nullptr); }
    CommandDiagnostics(const CommandDiagnostics&) = delete;
    CommandDiagnostics& operator=(const CommandDiagnostics&) = delete;

    core::Diagnostics& Get() { return m_diagnostics; }
    // Runs the loop first, because nothing else in this class does and texts still queued on it
    // would be missing. The list is never emptied, so a later call returns the earlier texts
    // again.
    const std::vector<std::string>& Texts() {
        m_loop.RunPending();
        return m_line.Texts;
    }

  private:
    platform::SystemClock m_clock;
    platform::SystemEventLog m_eventLog;
    platform::ConsoleInteraction m_interaction;
    platform::HeadlessMainLoop m_loop{false};
    CollectingStatusLine m_line;
    // Must stay last: members are built in the order declared, and the constructor passes this one
    // the clock, event log and interaction above.
    core::Diagnostics m_diagnostics;
};

// Gives an empty string when the path is a directory. stat follows symbolic links, so a link to a
// directory passes; permissions inside it are not checked.
std::string DataDirProblem(const std::string& dataDir) {
    struct stat st {};
    if (::stat(dataDir.c_str(), &st) != 0) {
        return "The data directory " + dataDir + " cannot be used: " + platform::ErrnoText(errno);
    }
    if (!S_ISDIR(st.st_mode)) {
        return "The data directory " + dataDir + " is not a directory";
    }
    return {};
}

// The rules in the data directory's record files.
Result<runtime::RulesDocument> LoadRules(const std::string& dataDir, CommandDiagnostics& out) {
    if (const std::string problem = DataDirProblem(dataDir); !problem.empty()) {
        return Status::Error(problem);
    }
    Result<runtime::RulesDocument> rules = runtime::LoadRulesFromDataDir(dataDir, out.Get());
    // Looks at the texts even when the load succeeded, since a version mismatch is recognised here
    // by its status text alone.
    for (const std::string& text : out.Texts()) {
        if (text == core::kInvalidFileVersionText) {
            return Status::Error("A record file in " + dataDir + " is of another version: " + text);
        }
    }
    return rules;
}

int Export(const CommandLine& options, std::FILE* out, std::FILE* err) {
    const std::string dataDir = DataDirOf(options);
    CommandDiagnostics diagnostics(dataDir);
    Result<runtime::RulesDocument> rules = LoadRules(dataDir, diagnostics);
    // An error is handed on from rules to text to written, so the one check of written below
    // covers loading, conversion and writing. It also means that rules holds a value when the
    // counts are printed.
    Result<std::string> text = rules ? runtime::RulesToText(*rules, options.withPasswords)
                                     : Result<std::string>(rules.Error());
    Status written = text ? runtime::WriteRulesFile(options.exportFile, *text) : text.Error();
    // Said whether or not the export worked, ahead of its result.
    for (const std::string& note : diagnostics.Texts()) {
        std::fprintf(err, "corvane: %s\n", note.c_str());
    }
    if (!written) {
        std::fprintf(err, "corvane: export failed: %s\n", written.Message().c_str());
        return 1;
    }
    std::fprintf(out,
                 "Exported %zu filter rules, %zu monitors, %zu log formats and %zu log fields "
                 "to %s%s\n",
                 rules->Filters.size(), rules->Monitors.size(), rules->LogFormats.size(),
                 rules->LogFields.size(), options.exportFile.c_str(),
                 options.withPasswords ? " (with passwords)" : "");
    return 0;
}

int Import(const CommandLine& options, std::FILE* out, std::FILE* err) {
    const std::string dataDir = DataDirOf(options);
    const auto fail = [&](const std::string& text) {
        std::fprintf(err, "corvane: import failed: %s\n", text.c_str());
        return 1;
    };
    Result<std::string> text = runtime::ReadRulesFile(options.importFile);
    if (!text) {
        return fail(text.Message());
    }
    // Parsed before the lock and any write, so a malformed file leaves the rules as they were. The
    // result also supplies the counts printed on both ways out.
    Result<runtime::RulesDocument> rules = runtime::RulesFromText(*text);
    if (!rules) {
        return fail(options.importFile + ": " + rules.Message() + "; nothing was changed");
    }
    if (const std::string problem = DataDirProblem(dataDir); !problem.empty()) {
        return fail(problem);
    }
    // Held while the files are written, so that no Corvane starts and loads them half done.
    platform::SingleInstanceLock instance;
    switch (instance.Acquire()) {
        case platform::SingleInstanceLock::Result::Acquired:
            break;
        case platform::SingleInstanceLock::Result::AlreadyRunning: {
            // The running program takes the rules itself and saves them to its record files.
            runtime::ControlClient client;
            const std::string path =
                options.socket.empty() ? runtime::ControlSocketPath() : options.socket;
            if (Status connected = client.Connect(path); !connected) {
                return fail("Corvane is running: its control socket cannot be reached: " +
                            connected.Message());
            }
            // Sends the file's text as read, not the parsed rules; this process then writes no
            // record files itself.
            Result<std::string> imported = client.Import(*text);
            if (!imported) {
                return fail(options.importFile + ": " + imported.Message());
            }
            std::fprintf(out,
                         "Imported %zu filter rules, %zu monitors, %zu log formats and %zu log "
                         "fields into the running Corvane\n",
                         rules->Filters.size(), rules->Monitors.size(), rules->LogFormats.size(),
                         rules->LogFields.size());
            return 0;
        }
        case platform::SingleInstanceLock::Result::Failed:
            std::fprintf(err, "corvane: cannot check for a running Corvane: %s\n",
                         instance.Error().c_str());
            break;
    }
    CommandDiagnostics diagnostics(dataDir);
    const Status saved = runtime::SaveRulesToDataDir(*rules, dataDir, diagnostics.Get());
    if (!saved) {
        return fail(saved.Message());
    }
    std::fprintf(out,
                 "Imported %zu filter rules, %zu monitors, %zu log formats and %zu log fields "
                 "into %s\n",
                 rules->Filters.size(), rules->Monitors.size(), rules->LogFormats.size(),
                 rules->LogFields.size(), dataDir.c_str());
    return 0;
}

}  // namespace

// The switch -with-passwords alone does not make a rules command.
bool IsRulesCommand(const CommandLine& options) {
    return !options.exportFile.empty() || !options.importFile.empty();
}

// Call only when IsRulesCommand is true: with neither file given, this would go on to Import with
// an empty file name. Switches that do not fit together return 2, a failed export or import 1.
int RunRulesCommand(const CommandLine& options, std::FILE* out, std::FILE* err) {
    if (!options.exportFile.empty() && !options.importFile.empty()) {
        std::fprintf(err, "corvane: -export and -import cannot be given together\n");
        return 2;
    }
    if (options.withPasswords && options.exportFile.empty()) {
        std::fprintf(err, "corvane: -with-passwords goes with -export only\n");
        return 2;
    }
    return options.exportFile.empty() ? Import(options, out, err) : Export(options, out, err);
}

}  // namespace corvane::app
