// The field mapping dialog without its widgets: which table a monitor writes into and which
// column takes each field of its log format.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/DatabaseTools.h"
#include "runtime/RecordsConfiguration.h"

namespace corvane::ui {

// A monitor's DBTable and FieldMap ("1:a;2:;3:c;").
struct FieldMapping {
    std::string Table;
    std::string Map;
    bool operator==(const FieldMapping&) const = default;
};

inline constexpr const char* kFieldMappingCaption = "Log Field to Database Field Translation";
inline constexpr const char* kGettingTablesText = "Please wait, getting Table List";
inline constexpr const char* kGettingFieldsText = "Please wait, getting Field List";
inline constexpr const char* kSelectTableFirstText =
    "Please select a valid table name before trying to browse fields";
// What a monitor record keeps of the result.
inline constexpr std::size_t kMaxTableName = 50;
inline constexpr std::size_t kMaxFieldMap = 250;

// One row of the list: "Field" and the field number from 1, and the column (may be empty).
struct FieldMappingRow {
    std::string Field;
    std::string Column;
    bool operator==(const FieldMappingRow&) const = default;
};

// The rows of a log format with fieldCount fields, filled from a stored mapping. Entries count
// only when ended by ";" and take effect in ascending order: each row looks at the first unread
// entry alone, so an entry with a higher number waits for its row, and one with a lower number,
// no ":" or no number above 0 is never read and holds up every entry after it.
std::vector<FieldMappingRow> ReadFieldMapping(std::string_view map, int fieldCount);
// "1:a;2:;3:c;" for rows whose columns are a, empty and c.
std::string WriteFieldMapping(const std::vector<FieldMappingRow>& rows);

enum class FieldMenuMode { Tables, Columns };

class FieldMappingForm {
  public:
    // Works on the monitor at monitorIndex, starting from its stored table and mapping; the two
    // interfaces outlive the form.
    FieldMappingForm(runtime::RecordsConfiguration& configuration,
                     runtime::DatabaseTools& databases, int monitorIndex, FieldMapping stored);

    // One row per field of the monitor's log format, filled from the stored mapping, and the
    // stored table; no rows when the index holds no monitor.
    void Load();

    const std::vector<FieldMappingRow>& Rows() const { return m_rows; }
    // -1 when none.
    int SelectedRow() const { return m_selected; }
    // Puts the row's field and column into the two edits; an index outside the list selects none.
    void SelectRow(int row);

    const std::string& TableName() const { return m_table; }
    const std::string& LogField() const { return m_logField; }
    const std::string& DatabaseField() const { return m_databaseField; }
    const std::string& StatusText() const { return m_status; }

    FieldMenuMode MenuMode() const { return m_mode; }
    const std::vector<std::string>& MenuEntries() const { return m_menu; }

    // "..." beside the table, in two halves so that a view shows the wait text in between:
    // Begin shows it and empties the menu; Fetch asks for the tables with the monitor's stored
    // connection details. True: open the menu; on an error its text stays as the status.
    void BeginTables();
    bool FetchTables();
    // "..." beside the field: false (with a status) when no table is chosen; otherwise Fetch
    // gets the columns, and the menu opens either way (empty after an error).
    bool BeginFields();
    void FetchFields();

    // A menu entry chosen: a table becomes the table name, a column the database field. A column
    // holding ";" or ":" would break the mapping, and a table name longer than a monitor keeps
    // would be cut: both are refused with a status text, nothing else changes.
    void Choose(const std::string& entry);

    // "&Appy": the selected row takes the database field; false when a row, the log field or the
    // database field is missing, or when the mapping would outgrow what a monitor keeps (with a
    // status text).
    bool Apply();

    // "&Close": the table name and the mapping of all rows.
    FieldMapping Mapping() const;

  private:
    Result<runtime::DatabaseLogin> StoredLogin() const;

    runtime::RecordsConfiguration& m_configuration;
    runtime::DatabaseTools& m_databases;
    const int m_monitorIndex;
    const FieldMapping m_stored;

    std::vector<FieldMappingRow> m_rows;
    int m_selected = -1;
    std::string m_table;
    std::string m_logField;
    std::string m_databaseField;
    std::string m_status;
    FieldMenuMode m_mode = FieldMenuMode::Tables;
    std::vector<std::string> m_menu;
};

}  // namespace corvane::ui
