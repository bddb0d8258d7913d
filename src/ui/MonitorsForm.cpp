/*
 * Edits the monitor records through an edit area: a clicked row's record is copied into it, the
 * user's choices change the copy, and Apply checks it and stores it over the selected record or as
 * a new one. m_selected names the record being edited, and no selection means a new monitor;
 * m_selectedFormat holds the number behind the format text. Stored changes reach the configuration
 * at once, but only Close saves the list. Field destinations bypass the edit area: they are read
 * from and written to the stored record.
 */
#include "ui/MonitorsForm.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <system_error>

#include "core/Records.h"
#include "runtime/RecordValidation.h"

namespace corvane::ui {

namespace {

constexpr const char* kUnableToExtract = "Unable to extract Monitor configuration data";
using runtime::kConfigureFieldDestinations;
constexpr const char* kUpdateError = "Error updating record.";

// A record may hold a number beyond the choices; it gives an empty cell instead of a read past the
// table.
std::string SendToText(std::uint8_t sendTo) {
    return sendTo < kSendToChoices.size() ? std::string(kSendToChoices[sendTo]) : std::string();
}

std::string JoinPath(std::string_view dir, std::string_view name) {
    std::string path(dir);
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
    return path + std::string(name);
}

using runtime::HasFieldDestinations;

}  // namespace

// The case numbers are the column order. Problem has no column of its own: RefreshStatistics shows
// it through LastError.
std::string MonitorRow::Column(std::size_t column) const {
    switch (column) {
        case 0:
            return std::to_string(Index);
        case 1:
            return Active;
        case 2:
            return MonitorDir;
        case 3:
            return SendTo;
        case 4:
            return Format;
        case 5:
            return Details;
        case 6:
            return FilesExported;
        case 7:
            return LinesExported;
        case 8:
            return LastError;
        default:
            return {};
    }
}

// Only references are kept, so all four objects must outlive the form. Nothing is read before the
// list is first filled.
MonitorsForm::MonitorsForm(runtime::RecordsConfiguration& configuration,
                           runtime::DatabaseTools& databases, runtime::MonitorActivity& activity,
                           platform::UserInteraction& interaction)
    : m_configuration(configuration),
      m_databases(databases),
      m_activity(activity),
      m_interaction(interaction) {}

// Menu captions can carry ampersands as shortcut marks; the entry without them is what gets stored
// or compared, so "&All" becomes "All".
std::string MonitorsForm::WithoutAmpersands(std::string_view caption) {
    std::string text(caption);
    std::erase(text, '&');
    return text;
}

// --- List ---

void MonitorsForm::FillList() {
    // Cleared before the read, so that a failed one leaves an empty list beside its message, not
    // stale rows.
    m_rows.clear();
    const auto monitors = m_configuration.Monitors();
    if (!monitors) {
        SetStatus("Unable to read the monitors: " + monitors.Error().Message());
        return;
    }
    for (const auto& [index, record] : *monitors) {
        MonitorRow row;
        // The record's index in the configuration, not the row's place; ClickRow and
        // RefreshStatistics find the monitor by it.
        row.Index = index;
        row.Active = record.Active ? "yes" : "no";
        row.MonitorDir = record.MonitorDir.Get();
        row.SendTo = SendToText(record.SendTo);
        row.Format = std::to_string(record.FormatNumber.Get());
        // Any other destination leaves the details empty.
        if (record.SendTo == core::SendToDatabase) {
            row.Details = record.DBODBCDSN.Get();
        } else if (record.SendTo == core::SendToFile) {
            row.Details = JoinPath(record.MonitorDir.View(), record.MatchFiles.View());
        }
        row.Problem = Problem(index, record);
        m_rows.push_back(std::move(row));
    }
    // Comes last because it matches the finished rows by Index and falls back on their Problem.
    RefreshStatistics();
}

void MonitorsForm::RefreshStatistics() {
    // Keyed by index to match entries to rows; if two entries had the same index, the later one
    // would win.
    std::map<int, runtime::MonitorActivityEntry> served;
    for (runtime::MonitorActivityEntry& entry : m_activity.Activity()) {
        served[entry.Index] = std::move(entry);
    }
    for (MonitorRow& row : m_rows) {
        const auto it = served.find(row.Index);
        // A monitor without an activity entry gets blank counters rather than zeros, and its last
        // error is what is wrong with the record, if anything.
        if (it == served.end()) {
            row.FilesExported.clear();
            row.LinesExported.clear();
            row.LastError = row.Problem;
            continue;
        }
        row.FilesExported = std::to_string(it->second.FilesExported);
        row.LinesExported = std::to_string(it->second.LinesExported);
        // An error from the running monitor takes precedence over the record's own problem.
        row.LastError = it->second.LastError.empty() ? row.Problem : it->second.LastError;
    }
}

void MonitorsForm::Prepare() {
    // Each showing starts afresh, so its first failed save keeps the dialog open again.
    m_saveFailureShown = false;
    // Must come before FillList: it empties the status, so a text found there afterwards can only
    // be the failed read's.
    ClearEditArea();
    FillList();
    if (!m_status.empty()) {
        return;  // the list could not be read
    }
    const auto damaged = std::count_if(m_rows.begin(), m_rows.end(),
                                       [](const MonitorRow& row) { return !row.Problem.empty(); });
    if (damaged == 0) {
        return;
    }
    const auto first = std::find_if(m_rows.begin(), m_rows.end(),
                                    [](const MonitorRow& row) { return !row.Problem.empty(); });
    std::string text = first->Problem;
    // Three damaged monitors show the first one's problem followed by "(and 2 more monitors that
    // cannot run as they stand)".
    if (damaged > 1) {
        text += " (and " + std::to_string(damaged - 1) +
                " more monitors that cannot run as they stand)";
    }
    SetStatus(std::move(text));
}

std::string MonitorsForm::Problem(int index, const core::TMonitorRecord& record) const {
    // The activity's own verdict comes first; the format is looked up only when that found
    // nothing, so one reason is given at a time.
    std::string problem = m_activity.Problem(index, record);
    if (problem.empty() && FormatText(record.FormatNumber.Get()).empty()) {
        // Its thread would end at once and be started again every cycle.
        problem = "Monitor " + std::to_string(index) + " uses log format " +
                  std::to_string(record.FormatNumber.Get()) +
                  ", which does not exist: it takes no files";
    }
    return problem;
}

// --- Edit area ---

void MonitorsForm::ClearEditArea() {
    const int dbType = m_edit.DBType;
    const bool splitByDay = m_edit.SplitByDay;
    m_edit = MonitorEditArea{};
    // The database type and the split choice keep what they showed.
    m_edit.DBType = dbType;
    m_edit.SplitByDay = splitByDay;
    // With no selection the next Apply adds a monitor instead of changing one.
    m_selected.reset();
    m_selectedFormat = -1;
    m_status.clear();
    m_dataChanged = false;
    m_createEmpty = true;
}

void MonitorsForm::ClickRow(int index) {
    // A failed read leaves the edit area and the selection as they were.
    const auto record = m_configuration.Monitor(index);
    if (!record) {
        SetStatus(kUnableToExtract);
        return;
    }
    const core::TMonitorRecord& monitor = *record;
    m_selected = index;
    m_edit.Active = monitor.Active;
    m_edit.MonitorDir = monitor.MonitorDir.Get();
    m_edit.MatchFiles = monitor.MatchFiles.Get();
    // -1 stands for no choice, here for a number beyond the list. Apply does not store it as it is
    // but lets the validation judge it.
    m_edit.SendTo = monitor.SendTo < kSendToChoices.size() ? monitor.SendTo : -1;
    m_selectedFormat = monitor.FormatNumber.Get();
    // Empty when no format has this number. m_selectedFormat keeps the number all the same.
    m_edit.LogFormat = FormatText(m_selectedFormat);
    m_edit.LogFileDir = monitor.LogFileDir.Get();
    m_edit.DestFormat = monitor.DestFormat.Get();
    // Any value but 0 and 1 leaves the choice that was showing.
    if (monitor.SplitLog == 0) {
        m_edit.SplitByDay = true;
    } else if (monitor.SplitLog == 1) {
        m_edit.SplitByDay = false;
    }
    m_edit.DBType = monitor.DBType < core::kDBTypeNames.size() ? monitor.DBType : -1;
    m_edit.DBODBCDSN = monitor.DBODBCDSN.Get();
    m_edit.DBUser = monitor.DBUser.Get();
    m_edit.DBPass = monitor.DBPass.Get();
    m_createEmpty = monitor.CreateEmptyFile;
    // Loading a record is not an edit, so Clear does not ask about saving until something changes.
    m_dataChanged = false;
    // A damaged record is shown as it is, with what is wrong with it.
    SetStatus(Problem(index, monitor));
}

void MonitorsForm::ChooseSendTo(int choice, bool byUser) {
    // Only a user's choice that differs from the current one counts as a change; a call by the
    // program does not.
    if (byUser && choice != m_edit.SendTo) {
        m_dataChanged = true;
    }
    m_edit.SendTo = choice;
    // Only an empty format is filled, so a text already there survives a change of destination.
    if (choice == kSendToFileChoice && m_edit.DestFormat.empty()) {
        m_edit.DestFormat = DefaultDestFormat();
    }
}

void MonitorsForm::SetCreateEmpty(bool createEmpty) {
    if (createEmpty != m_createEmpty) {
        m_dataChanged = true;
    }
    m_createEmpty = createEmpty;
}

// --- Menus ---

void MonitorsForm::ChooseMatchFiles(std::string_view caption) {
    const std::string entry = WithoutAmpersands(caption);
    if (entry != kSelectFileEntry) {
        m_edit.MatchFiles = entry;
        return;
    }
    const auto chosen = m_interaction.OpenFileDialog(
        "Select File to Monitor", "Text Files|*.txt|Log Files|*.log|All Files|*.*", "");
    if (chosen) {
        // Keeps the file name alone: "/logs/app.txt" gives "app.txt". Without a slash rfind
        // returns npos, and npos + 1 wraps to 0, which keeps the whole text.
        m_edit.MatchFiles = chosen->substr(chosen->rfind('/') + 1);
    }
}

std::vector<std::string> MonitorsForm::LogFormatEntries() const {
    std::vector<std::string> entries;
    // The entries read "number:name", and ChooseLogFormat takes the number back from before the
    // colon, so the two must change together. If the formats cannot be read, the menu is empty.
    if (const auto formats = m_configuration.LogFormats()) {
        for (const auto& [index, format] : *formats) {
            entries.push_back(std::to_string(format.FormatNumber.Get()) + ":" +
                              format.FormatName.Get());
        }
    }
    return entries;
}

void MonitorsForm::ChooseLogFormat(std::string_view caption) {
    m_edit.LogFormat = WithoutAmpersands(caption);
    // For "12:Web" find returns 2, which leaves "12". Without a colon the whole text is taken as
    // the number.
    const std::string_view number =
        std::string_view(m_edit.LogFormat).substr(0, m_edit.LogFormat.find(':'));
    std::int32_t value = -1;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The digits must reach the end of the part: "12" gives 12, while "12x" stops at the x and
    // gives -1, no format. An empty part fails too.
    m_selectedFormat = error == std::errc() && end == number.data() + number.size() ? value : -1;
}

std::vector<std::string> MonitorsForm::DataSourceEntries() const {
    return m_databases.DataSources();
}

void MonitorsForm::ChooseDataSource(std::string_view caption) {
    m_edit.DBODBCDSN = WithoutAmpersands(caption);
}

// The first format with the number wins. A match always contains the colon, so an empty result can
// only mean that none was found or the list could not be read.
std::string MonitorsForm::FormatText(std::int32_t number) const {
    if (const auto formats = m_configuration.LogFormats()) {
        for (const auto& [index, format] : *formats) {
            if (format.FormatNumber.Get() == number) {
                return std::to_string(number) + ":" + format.FormatName.Get();
            }
        }
    }
    return {};
}

// --- Buttons ---

void MonitorsForm::BrowseMonitorDir() {
    // With an error code is_directory returns false instead of throwing, and the dialog then gets
    // no starting folder.
    std::error_code error;
    const bool exists =
        !m_edit.MonitorDir.empty() && std::filesystem::is_directory(m_edit.MonitorDir, error);
    if (const auto chosen =
            m_interaction.FolderDialog("Select Directory", exists ? m_edit.MonitorDir : "")) {
        m_edit.MonitorDir = *chosen;
    }
}

void MonitorsForm::BrowseLogFileDir() {
    if (const auto chosen = m_interaction.FolderDialog("Select Directory", "")) {
        m_edit.LogFileDir = *chosen;
    }
}

std::string MonitorsForm::DefaultDestFormat() const {
    std::string text;
    if (m_selectedFormat < 0) {
        return text;
    }
    if (const auto fields = m_configuration.LogFields()) {
        // Counts only this format's fields, in list order: three of them give "%Field1% %Field2%
        // %Field3% ", with a space after each, whatever other formats' fields lie between.
        int count = 0;
        for (const auto& [index, field] : *fields) {
            if (field.FormatNumber.Get() == m_selectedFormat) {
                text += "%Field" + std::to_string(++count) + "% ";
            }
        }
    }
    return text;
}

void MonitorsForm::FillDefaultDestFormat() {
    // Replaces any text already there, unlike ChooseSendTo; with no format selected the result is
    // empty.
    m_edit.DestFormat = DefaultDestFormat();
}

void MonitorsForm::TestConnection() {
    // Tries the values in the edit area, so a connection can be tested before it is applied.
    const corvane::Status tried =
        m_databases.TryConnection({m_edit.DBODBCDSN, m_edit.DBUser, m_edit.DBPass});
    if (!tried) {
        SetStatus("Database connection failed [" + tried.Message() + "]");
        return;
    }
    SetStatus("Database connection succeeded.");
}

// Gives out the stored table and map with the monitor's index. EndFieldDestinations takes that
// index back, so the result reaches the same record even if the selection has changed meanwhile.
std::optional<std::pair<int, FieldMapping>> MonitorsForm::BeginFieldDestinations() {
    if (m_selectedFormat < 0) {
        SetStatus("Select a Log Format before defining field configuration");
        return std::nullopt;
    }
    if (!m_selected) {
        SetStatus("Apply current changes before defining field configuration");
        return std::nullopt;
    }
    const auto record = m_configuration.Monitor(*m_selected);
    if (!record) {
        SetStatus(kUnableToExtract);
        return std::nullopt;
    }
    return std::make_pair(*m_selected, FieldMapping{record->DBTable.Get(), record->FieldMap.Get()});
}

void MonitorsForm::EndFieldDestinations(int index, const std::optional<FieldMapping>& result) {
    // No result or an empty table writes nothing, so the destinations stored earlier stay.
    if (!result || result->Table.empty()) {
        return;
    }
    // Stored at once, read fresh, so that nothing else of the record changes.
    auto record = m_configuration.Monitor(index);
    if (!record) {
        SetStatus(kUpdateError);
        return;
    }
    record->DBTable.Set(result->Table);
    record->FieldMap.Set(result->Map);
    if (!m_configuration.Set(index, *record)) {
        SetStatus(kUpdateError);
    }
}

bool MonitorsForm::ClickActive(bool checked) {
    m_dataChanged = true;
    // Off until the checks pass, so every refusal below leaves the monitor unticked in the edit
    // area. The return value is the state reached.
    m_edit.Active = false;
    if (!checked) {
        return false;
    }
    if (!m_selected) {
        SetStatus("Please apply current changes before this Monitor Active");
        return false;
    }
    // What is stored counts, not the edit area.
    const auto record = m_configuration.Monitor(*m_selected);
    if (!record) {
        SetStatus(kUnableToExtract);
        return false;
    }
    // Only a database destination needs field destinations; any other may be switched on at once.
    if (record->SendTo != core::SendToDatabase || HasFieldDestinations(*record)) {
        m_edit.Active = true;
        return true;
    }
    SetStatus(kConfigureFieldDestinations);
    return false;
}

bool MonitorsForm::Apply() {
    // The edit area's values over a record; Active stays the record's.
    const auto fill = [this](core::TMonitorRecord& record) {
        record.MonitorDir.Set(m_edit.MonitorDir);
        record.MatchFiles.Set(m_edit.MatchFiles);
        record.SendTo = static_cast<std::uint8_t>(m_edit.SendTo);
        record.FormatNumber = m_selectedFormat;
        // With no type chosen the record keeps its own: the stored one, or that of a new record.
        if (m_edit.DBType >= 0) {
            record.DBType = static_cast<std::uint8_t>(m_edit.DBType);
        }
        record.DBODBCDSN.Set(m_edit.DBODBCDSN);
        record.DBUser.Set(m_edit.DBUser);
        record.DBPass.Set(m_edit.DBPass);
        record.LogFileDir.Set(m_edit.LogFileDir);
        record.DestFormat.Set(m_edit.DestFormat);
        record.SplitLog = m_edit.SplitByDay ? 0 : 1;
        record.CreateEmptyFile = m_createEmpty;
    };
    // The check works on a throwaway record, so a refusal changes neither the stored monitor nor
    // the edit area.
    core::TMonitorRecord candidate = core::TMonitorRecord::New();
    fill(candidate);
    // The cast in fill has turned -1 into 255; the first number past the names replaces it, so the
    // check sees a destination that does not exist.
    if (m_edit.SendTo < 0) {
        candidate.SendTo = static_cast<std::uint8_t>(core::kSendToNames.size());
    }
    if (const char* problem = runtime::MonitorProblem(candidate)) {
        SetStatus(problem);
        return false;
    }

    // A stored monitor changes in place: the thread that serves it keeps running.
    core::TMonitorRecord record = core::TMonitorRecord::New();
    if (m_selected) {
        const auto stored = m_configuration.Monitor(*m_selected);
        if (!stored) {
            SetStatus(kUpdateError);
            return false;
        }
        // Starting from the stored record keeps what the edit area does not hold, such as DBTable
        // and FieldMap.
        record = *stored;
    }
    // Switched on, a database monitor needs its field destinations: the box was checked
    // against the stored record, whose destination may since have become the database.
    if (m_edit.Active && m_edit.SendTo == kSendToDatabaseChoice &&
        !runtime::HasFieldDestinations(record)) {
        SetStatus(runtime::kConfigureFieldDestinations);
        return false;
    }
    // A new monitor is stored inactive whatever the edit area says; ClickActive likewise refuses
    // to switch on one that is not stored.
    record.Active = m_selected && m_edit.Active;
    fill(record);
    if (m_selected) {
        if (!m_configuration.Set(*m_selected, record)) {
            SetStatus(kUpdateError);
            return false;
        }
    } else if (!m_configuration.Add(record)) {
        SetStatus("Error allocating memory for new Monitor");
        return false;
    }
    // Reached only on success. Clearing drops the selection too, so the next Apply would add a
    // monitor.
    FillList();
    ClearEditArea();
    return true;
}

bool MonitorsForm::Clear() {
    // The order matters: the question comes only after a change, and Apply runs only after a yes.
    // A no discards the edits.
    if (m_dataChanged &&
        m_interaction.ConfirmYesNo("Data has changed, do you wish to save before clearing?") &&
        !Apply()) {
        return false;  // what the user asked to keep stays, with the reason on the status bar
    }
    ClearEditArea();
    return true;
}

void MonitorsForm::Delete() {
    if (!m_interaction.ConfirmYesNo("Are you Sure you wish to delete this monitor?")) {
        return;
    }
    // Without a selection the short circuit skips Delete, and the message is the same as for a
    // failed deletion.
    if (!m_selected || !m_configuration.Delete(runtime::RecordListKind::Monitors, *m_selected)) {
        SetStatus("Error deleting record.");
        return;
    }
    FillList();
    ClearEditArea();
}

bool MonitorsForm::Close() {
    // False when the user chose to save and Apply refused; the dialog then stays open and nothing
    // is written.
    if (!Clear()) {
        return false;
    }
    const corvane::Status saved = m_configuration.Save(runtime::RecordListKind::Monitors);
    if (saved) {
        m_saveFailureShown = false;
        return true;
    }
    // The exchange below returns the old flag and sets it: false at the first failure, which keeps
    // the dialog open, true at the next. A successful save or Prepare resets it.
    SetStatus(saved.Message());
    // Shown once; a second Close closes all the same (a read-only data directory is allowed,
    // and the changes are in force until the program ends).
    return std::exchange(m_saveFailureShown, true);
}

}  // namespace corvane::ui
