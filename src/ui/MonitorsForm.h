// The monitors editor without its widgets: the monitor list's rows, the edit area's values, the
// dialog's state, and what each button, menu and click does with them. Monitors are read and
// changed only through the records configuration, in place: the thread that serves a monitor
// keeps running and takes the new values. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/UserInteraction.h"
#include "runtime/DatabaseTools.h"
#include "runtime/MonitorActivity.h"
#include "runtime/RecordsConfiguration.h"
#include "ui/FieldMappingForm.h"

namespace corvane::ui {

// The list's columns: those of the records, then the threads' statistics.
inline constexpr std::array<std::string_view, 9> kMonitorColumns{
    "Index", "Active", "Monitor Directory", "Send To", "Format", "Details",
    "Files", "Lines",  "Last Error"};
// cmbSendLogfileTo's items, by SendTo value.
inline constexpr std::array<std::string_view, 3> kSendToChoices{"Database", "File",
                                                                "Syslog Server"};
inline constexpr int kSendToDatabaseChoice = 0;
inline constexpr int kSendToFileChoice = 1;
inline constexpr int kSendToSyslogChoice = 2;
// popMatchFiles' entries; the last opens a file dialog.
inline constexpr std::array<std::string_view, 4> kMatchFilesEntries{"*.*", "*.log", "*.txt",
                                                                    "Select File"};
inline constexpr const char* kSelectFileEntry = "Select File";
inline constexpr const char* kNotDoneText = "NOT DONE YET SORRY!";

// One row of vtMonitors.
struct MonitorRow {
    int Index = -1;
    std::string Active;
    std::string MonitorDir;
    std::string SendTo;
    std::string Format;
    std::string Details;
    // From the thread that serves the monitor; empty when none does.
    std::string FilesExported;
    std::string LinesExported;
    // The thread's latest error, or else the record's problem.
    std::string LastError;
    // Why the record cannot run as it stands, or empty.
    std::string Problem;

    // The text of a column of kMonitorColumns.
    std::string Column(std::size_t column) const;
};

// The edit area's values as the widgets show them.
struct MonitorEditArea {
    bool Active = false;
    std::string MonitorDir;
    std::string MatchFiles;
    int SendTo = kSendToDatabaseChoice;  // -1: none of the choices (a damaged record's value)
    std::string LogFormat;               // edtLogFormat: number ":" name
    std::string LogFileDir;
    bool SplitByDay = true;  // radDay, else radMonth
    std::string DestFormat;
    int DBType = 0;  // index into core::kDBTypeNames; -1: none (a damaged record's value)
    std::string DBODBCDSN;
    std::string DBUser;
    std::string DBPass;
};

class MonitorsForm {
  public:
    // Everything outlives the form.
    MonitorsForm(runtime::RecordsConfiguration& configuration, runtime::DatabaseTools& databases,
                 runtime::MonitorActivity& activity, platform::UserInteraction& interaction);

    // --- List ---

    // Empties the list and adds one row per monitor, with the threads' statistics. A failure
    // to read the monitors leaves the list empty and says so on the status bar.
    void FillList();
    // Takes the threads' statistics into the rows again (the once-a-second refresh).
    void RefreshStatistics();
    const std::vector<MonitorRow>& Rows() const { return m_rows; }
    // Before each showing: clears the edit area and fills the list; a monitor that cannot run as
    // it stands is named on the status bar.
    void Prepare();

    // --- Edit area ---

    void ClearEditArea();
    // The widgets write what the user types here.
    MonitorEditArea& Edit() { return m_edit; }
    const MonitorEditArea& Edit() const { return m_edit; }
    std::optional<int> SelectedIndex() const { return m_selected; }
    std::int32_t SelectedFormat() const { return m_selectedFormat; }
    bool DataChanged() const { return m_dataChanged; }
    bool CreateEmpty() const { return m_createEmpty; }
    const std::string& Status() const { return m_status; }

    // A row clicked: loads the monitor at index into the edit area.
    void ClickRow(int index);
    // A click into a box that counts as a change (directory, files, log directory, data source,
    // password, a split choice, the database type).
    void MarkChanged() { m_dataChanged = true; }
    // The send-to choice made or set (byUser: the user changed it). "File" with an empty
    // destination format fills in the default one.
    void ChooseSendTo(int choice, bool byUser);
    // The options dialog's answer; a change counts as a change.
    void SetCreateEmpty(bool createEmpty);

    // --- Menus (an entry's caption has every "&" removed) ---

    // An entry of popMatchFiles; "Select File" asks for a file.
    void ChooseMatchFiles(std::string_view caption);
    // popLogFormat's entries: number ":" name, in list order.
    std::vector<std::string> LogFormatEntries() const;
    void ChooseLogFormat(std::string_view caption);
    // popDSNs' entries: the driver manager's data source names.
    std::vector<std::string> DataSourceEntries() const;
    void ChooseDataSource(std::string_view caption);

    // --- Buttons ---

    void BrowseMonitorDir();
    void BrowseLogFileDir();
    // btnDestFormat: one "%FieldN% " per field of the selected format.
    void FillDefaultDestFormat();
    // btnTest: a trial connection with the typed data source, user and password.
    void TestConnection();
    // btnFieldDest, first half: the monitor whose field destinations to edit and its stored
    // mapping; nothing (and a status text) when there is none to edit.
    std::optional<std::pair<int, FieldMapping>> BeginFieldDestinations();
    // Second half: a mapping with a table goes into the monitor at once.
    void EndFieldDestinations(int index, const std::optional<FieldMapping>& result);
    // chkActive clicked; the result is whether the box stays checked.
    bool ClickActive(bool checked);
    // btnApply; true when the monitor was stored.
    bool Apply();
    // btnClear: asks to save first when data changed. An edit area whose save failed stays (and
    // the result is false).
    bool Clear();
    // btnDelete.
    void Delete();
    // btnClose: Clear, then MONITOR.DAT is written. False keeps the dialog open: a save that
    // was asked for failed, or the file could not be written (said once; the next Close closes).
    bool Close();

  private:
    static std::string WithoutAmpersands(std::string_view caption);
    std::string FormatText(std::int32_t number) const;
    std::string DefaultDestFormat() const;
    // Why the stored monitor cannot run as it stands, or empty.
    std::string Problem(int index, const core::TMonitorRecord& record) const;
    void SetStatus(std::string text) { m_status = std::move(text); }

    runtime::RecordsConfiguration& m_configuration;
    runtime::DatabaseTools& m_databases;
    runtime::MonitorActivity& m_activity;
    platform::UserInteraction& m_interaction;

    std::vector<MonitorRow> m_rows;
    MonitorEditArea m_edit;
    std::optional<int> m_selected;
    std::int32_t m_selectedFormat = -1;
    bool m_dataChanged = false;
    bool m_createEmpty = true;
    std::string m_status;
    bool m_saveFailureShown = false;
};

}  // namespace corvane::ui
