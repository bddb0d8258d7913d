/*
 * Holds the state behind a dialog that assigns database columns to the fields of a monitor's log
 * format. Load builds the rows from the stored mapping, and SelectRow copies one of them into the
 * two edits. A Begin call sets the menu's mode and the matching Fetch call fills the menu; Choose
 * then reads an entry according to that mode, and Apply puts the chosen column into the selected
 * row. The form writes nothing to the configuration itself: Mapping hands the result to the
 * caller.
 */
#include "ui/FieldMappingForm.h"

#include <charconv>
#include <optional>
#include <utility>

namespace corvane::ui {

namespace {

struct MapEntry {
    int Field = 0;
    std::string Column;
};

// An entry "number:column"; nothing without ":" or without a whole number above 0.
std::optional<MapEntry> ParseEntry(std::string_view entry) {
    // The first ":" splits the entry, so "3:c" gives field 3 and column "c", and "2:" gives field
    // 2 with an empty column.
    const std::size_t colon = entry.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return std::nullopt;
    }
    const std::string_view number = entry.substr(0, colon);
    MapEntry parsed;
    const auto [end, error] =
        std::from_chars(number.data(), number.data() + number.size(), parsed.Field);
    // from_chars stops at the first character that is no digit, so comparing the end refuses
    // "1x:a", and its error covers numbers too large for an int.
    if (error != std::errc() || end != number.data() + number.size() || parsed.Field <= 0) {
        return std::nullopt;
    }
    parsed.Column = std::string(entry.substr(colon + 1));
    return parsed;
}

// A ";" inside a column name would end its entry early: "1:a;b;" reads back as column "a" and a
// stray entry "b".
bool FitsTheMap(std::string_view column) {
    return column.find_first_of(";:") == std::string_view::npos;
}

}  // namespace

std::vector<FieldMappingRow> ReadFieldMapping(std::string_view map, int fieldCount) {
    std::vector<std::string_view> entries;
    for (std::size_t start = 0, end; (end = map.find(';', start)) != std::string_view::npos;
         start = end + 1) {
        entries.push_back(map.substr(start, end - start));
    }
    std::vector<FieldMappingRow> rows;
    std::size_t next = 0;
    for (int field = 1; field <= fieldCount; ++field) {
        FieldMappingRow row{"Field" + std::to_string(field), {}};
        // The entry is consumed only when its number is this row's. With "1:a;3:c;" and three
        // fields, row 1 takes "a", row 2 stays empty while entry 3 waits, and row 3 takes "c".
        if (next < entries.size()) {
            if (std::optional<MapEntry> entry = ParseEntry(entries[next]);
                entry && entry->Field == field) {
                row.Column = std::move(entry->Column);
                ++next;
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string WriteFieldMapping(const std::vector<FieldMappingRow>& rows) {
    std::string map;
    for (const FieldMappingRow& row : rows) {
        // Skips the five letters of "Field" to leave the number, so "Field12" gives "12". The
        // minimum keeps substr from throwing on a shorter name.
        map += std::string_view(row.Field).substr(std::min<std::size_t>(5, row.Field.size()));
        map += ':';
        map += row.Column;
        map += ';';
    }
    return map;
}

FieldMappingForm::FieldMappingForm(runtime::RecordsConfiguration& configuration,
                                   runtime::DatabaseTools& databases, int monitorIndex,
                                   FieldMapping stored)
    : m_configuration(configuration),
      m_databases(databases),
      m_monitorIndex(monitorIndex),
      m_stored(std::move(stored)) {}

void FieldMappingForm::Load() {
    m_rows.clear();
    SelectRow(-1);
    const Result<core::TMonitorRecord> monitor = m_configuration.Monitor(m_monitorIndex);
    if (!monitor) {
        return;
    }
    int fieldCount = 0;
    // The number of rows is the number of log fields that carry the monitor's format number. When
    // the fields cannot be read the count stays 0 and the list is empty.
    if (const auto fields = m_configuration.LogFields()) {
        for (const auto& field : *fields) {
            if (field.Record.FormatNumber.Get() == monitor->FormatNumber.Get()) {
                ++fieldCount;
            }
        }
    }
    m_table = m_stored.Table;
    m_rows = ReadFieldMapping(m_stored.Map, fieldCount);
}

void FieldMappingForm::SelectRow(int row) {
    // Only the selection is dropped here; the two edits keep their texts, and Apply refuses
    // because no row is selected.
    if (row < 0 || row >= static_cast<int>(m_rows.size())) {
        m_selected = -1;
        return;
    }
    m_selected = row;
    m_logField = m_rows[static_cast<std::size_t>(row)].Field;
    m_databaseField = m_rows[static_cast<std::size_t>(row)].Column;
}

// Reads the monitor anew on each call, so a fetch uses the connection details the configuration
// holds at that moment, not those from the time of Load.
Result<runtime::DatabaseLogin> FieldMappingForm::StoredLogin() const {
    const Result<core::TMonitorRecord> monitor = m_configuration.Monitor(m_monitorIndex);
    if (!monitor) {
        return monitor.Error();
    }
    return runtime::DatabaseLogin{monitor->DBODBCDSN.Get(), monitor->DBUser.Get(),
                                  monitor->DBPass.Get()};
}

void FieldMappingForm::BeginTables() {
    m_status = kGettingTablesText;
    m_menu.clear();
    // Choose goes by this mode, so it has to be set before the entries of the menu can be picked.
    m_mode = FieldMenuMode::Tables;
}

bool FieldMappingForm::FetchTables() {
    const Result<runtime::DatabaseLogin> login = StoredLogin();
    if (!login) {
        m_status = login.Message();
        return false;
    }
    Result<std::vector<std::string>> tables = m_databases.Tables(*login);
    if (!tables) {
        m_status = tables.Message();
        return false;
    }
    m_menu = std::move(*tables);
    // Takes away the wait text that BeginTables put up; the error paths above replace it with
    // their own message instead.
    m_status.clear();
    return true;
}

bool FieldMappingForm::BeginFields() {
    if (m_table.empty()) {
        // Returns before the menu and its mode are touched, so an earlier table menu remains
        // usable.
        m_status = kSelectTableFirstText;
        return false;
    }
    m_status = kGettingFieldsText;
    m_menu.clear();
    m_mode = FieldMenuMode::Columns;
    return true;
}

void FieldMappingForm::FetchFields() {
    const Result<runtime::DatabaseLogin> login = StoredLogin();
    if (!login) {
        m_status = login.Message();
        return;
    }
    // Asks for the columns of the table now in the form, which may be one just chosen and not the
    // stored one.
    Result<std::vector<std::string>> columns = m_databases.Columns(*login, m_table);
    if (!columns) {
        m_status = columns.Message();
        return;
    }
    m_menu = std::move(*columns);
    m_status.clear();
}

void FieldMappingForm::Choose(const std::string& entry) {
    if (m_mode == FieldMenuMode::Tables) {
        // A name of exactly 50 characters still fits.
        if (entry.size() > kMaxTableName) {
            m_status = "The table name \"" + entry + "\" is longer than the " +
                       std::to_string(kMaxTableName) +
                       " characters a monitor keeps; choose another table.";
            return;
        }
        m_table = entry;
        return;
    }
    if (!FitsTheMap(entry)) {
        m_status = "The column name \"" + entry +
                   "\" holds \";\" or \":\", which a field mapping cannot keep; choose another "
                   "column or rename it in the database.";
        return;
    }
    m_databaseField = entry;
}

bool FieldMappingForm::Apply() {
    if (m_logField.empty() || m_databaseField.empty() || m_selected < 0) {
        return false;
    }
    // The length limit applies to the written form of all rows together, so the change is tried on
    // a copy. The real rows are replaced only when the result fits, and a refusal leaves them and
    // the edits as they were.
    std::vector<FieldMappingRow> rows = m_rows;
    rows[static_cast<std::size_t>(m_selected)].Column = m_databaseField;
    if (WriteFieldMapping(rows).size() > kMaxFieldMap) {
        m_status = "The mapping would be longer than the " + std::to_string(kMaxFieldMap) +
                   " characters a monitor keeps; choose shorter column names.";
        return false;
    }
    m_rows = std::move(rows);
    // The row stays selected, but with the log field empty a further Apply is refused until
    // SelectRow fills the edits again.
    m_logField.clear();
    m_databaseField.clear();
    return true;
}

FieldMapping FieldMappingForm::Mapping() const {
    return FieldMapping{m_table, WriteFieldMapping(m_rows)};
}

}  // namespace corvane::ui
