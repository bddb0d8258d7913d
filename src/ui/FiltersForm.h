// The filters editor without its widgets: the rule list's rows, the rule fields, the checks and
// the status texts, and the operations behind the buttons. It changes the rules only through
// runtime::RecordsConfiguration, so each change is in force for the next message at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/UserInteraction.h"
#include "runtime/DatabaseTools.h"
#include "runtime/FilterActivity.h"
#include "runtime/RecordValidation.h"
#include "runtime/RecordsConfiguration.h"

namespace corvane::ui {

inline constexpr const char* kFiltersCaption = "Corvane Filters";

// Status texts.
inline constexpr const char* kErrorLoadingFilters = "Error Loading Filters";
inline constexpr const char* kUnableToExtract = "Unable to extract Filter data";
inline constexpr const char* kEnterSearchText = runtime::kEnterSearchText;
inline constexpr const char* kEnterWindowName = runtime::kEnterWindowName;
inline constexpr const char* kEnterDatabaseDetails = runtime::kEnterDatabaseDetails;
inline constexpr const char* kEnterLogFileDirectory = runtime::kEnterLogFileDirectory;
inline constexpr const char* kErrorAllocating = "Error allocating memory for new Log Filter";
inline constexpr const char* kErrorUpdating = "Error updating record.";
inline constexpr const char* kErrorDeleting = "Error deleting record.";
inline constexpr const char* kSelectDatabaseType = "Please select a Database Type";
inline constexpr const char* kSelectDataSource = "Please select a DSN for the Database connection";
// Questions.
inline constexpr const char* kSaveBeforeClearing =
    "Data has changed, do you wish to save before clearing?";
inline constexpr const char* kConfirmDelete = "Are you Sure you wish to delete this filter?";
inline constexpr const char* kSelectDirectoryTitle = "Select Directory";

// The rule list's columns: the five of the rule, then the live counts.
struct FilterColumn {
    const char* Title;
    int Width;
};
inline constexpr FilterColumn kFilterColumns[] = {
    {"Index", 50},    {"Active", 43}, {"Match Text", 250}, {"Function", 150},
    {"Details", 115}, {"Hits", 60},   {"Failed", 55},      {"Last Hit", 130},
};
inline constexpr int kFilterColumnCount = 8;
inline constexpr int kRuleColumnCount = 5;  // the columns before the counts

struct FilterRow {
    int Index = -1;
    // One text per column, the counts' columns empty until counts are set.
    std::vector<std::string> Texts;
};

// The values of the rule fields. The enumerations hold the record's numbers; a value the lists
// do not have (a damaged record) is kept as it is until the user chooses another.
struct FilterFields {
    bool Active = true;
    int MatchWhat = core::MatchMessageText;
    std::string MatchText;  // the text box, for "Match Message Text" and "Match Peer/Host"
    int MatchCode = -1;     // the chosen code or number of the item list; -1: none chosen
    bool CaseSensitive = false;
    int MatchType = core::MatchContains;
    int PerformFunction = core::PerformDeleteLine;
    bool StopIfFound = true;
    std::string LogWindowName;
    std::string LogFileDir;
    int SplitLog = core::SplitHour;
    int DBType = core::DBSQLServer;  // -1: none chosen
    std::string DataSource;
    std::string User;
    std::string Password;

    bool operator==(const FilterFields&) const = default;
};

// The lists of the dialog.
std::vector<std::string> MatchWhatItems();
std::vector<std::string> MatchTypeItems();
std::vector<std::string> PerformFunctionItems();
// "Hour", "Day", "Month" and the SplitLog value of each.
std::vector<std::string> SplitItems();
int SplitValueAt(int position);
int SplitPositionOf(int value);  // -1 for a value the choice does not have
// Every database type of the program in DBType order.
std::vector<std::string> DatabaseTypeItems();
// The item list of a "Match What?" position (2 to 4), item i standing for code i; empty for
// the text positions.
std::vector<std::string> MatchItems(int matchWhat);
// "Match Text:", "Match Severity:", "Match Facility:" or "Match Priority:".
std::string MatchLabel(int matchWhat);
// Whether the text box (true) or the item list shows for a "Match What?" position.
bool MatchUsesText(int matchWhat);

// The row texts of a rule; values no list has are shown as what they are, so a damaged record
// is visible rather than hidden.
std::vector<std::string> FilterRowTexts(int index, const core::TFilterRecord& record);
// "", or the hit time as local date and time.
std::string LastHitText(std::int64_t lastHitMs);

// The rule simulator's report, one line per entry: the decoded fields, each matching rule and
// what it would do, where the pass stops and whether the default route gets the message.
// Received texts are shown as the logger windows show them (control bytes visible).
std::vector<std::string> SimulationReport(const runtime::MessageSimulation& simulation);

class FiltersForm {
  public:
    // activity may be null: the list then has no counts.
    FiltersForm(runtime::RecordsConfiguration& configuration,
                platform::UserInteraction& interaction,
                runtime::FilterActivity* activity = nullptr);

    // --- State the dialog shows ---
    const std::vector<FilterRow>& Rows() const { return m_rows; }
    // The selected row's slot, if a row is selected.
    std::optional<int> SelectedSlot() const { return m_selected; }
    std::optional<int> LoadedRuleIndex() const { return m_loaded; }
    bool Modified() const { return m_modified; }
    const FilterFields& Fields() const { return m_fields; }
    const std::string& Status() const { return m_status; }

    // --- Operations ---
    // Rebuilds the rows; select: the slot whose row is then selected, if it is there.
    void RefillFilterList(std::optional<int> select = std::nullopt);
    void ResetFields();
    // The row of the slot was clicked: selects it and loads its rule.
    void SelectRow(int slot);
    void LoadRule(int slot);
    // A control was changed to these values. Changing "Match What?" drops the item choice.
    void Edit(FilterFields fields);
    void ApplyRule();
    void Clear();
    void DeleteRule();
    void MoveRule(bool up);
    // The data source chosen in the pop-up: its name without "&".
    void ChooseDataSource(std::string_view name);
    // "..." beside the directory: the folder dialog; the chosen folder replaces the directory.
    void BrowseDirectory();
    // The checks of "Test"; the database type position and the login when they pass.
    struct TestTarget {
        int DatabaseType;
        runtime::DatabaseLogin Login;
    };
    std::optional<TestTarget> TestConnection();
    // "&Close": writes FILTERS.DAT. False, with the error on the status bar, when it failed.
    bool SaveFilters();
    // Sets the count columns of the rows from the runtime's counts; false when none changed.
    bool RefreshCounts();
    void ResetCounts();
    // The simulator: what the rules would do with the datagram from peer; empty without the
    // runtime's activity.
    std::vector<std::string> Simulate(std::string_view datagram, std::string_view peer) const;
    std::vector<runtime::RecentSender> RecentSenders() const;

  private:
    // Status text, and the rule record from the fields (the failed check's text when none).
    std::optional<core::TFilterRecord> RecordFromFields();

    runtime::RecordsConfiguration& m_configuration;
    platform::UserInteraction& m_interaction;
    runtime::FilterActivity* m_activity;
    std::vector<FilterRow> m_rows;
    std::optional<int> m_selected;
    std::optional<int> m_loaded;
    bool m_modified = false;
    FilterFields m_fields;
    std::string m_status;
};

}  // namespace corvane::ui
