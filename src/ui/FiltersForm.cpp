/*
 * Holds the state behind a dialog that edits filter rules: the list rows, the fields being edited,
 * the slot they were loaded from and whether they were changed. SelectRow loads a rule into the
 * fields, Edit takes over the user's changes, and ApplyRule turns the fields into a record that is
 * added or replaces the loaded slot, after which the list is refilled and the fields are reset.
 * SaveFilters is a separate step that asks the configuration to save its list. The hit counts and
 * the simulation come from an activity source that may be null, in which case they stay empty.
 */
#include "ui/FiltersForm.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <map>

#include "core/Text.h"
#include "runtime/RuleText.h"
#include "ui/SendMessageForm.h"
#include "windows/DisplayText.h"

namespace corvane::ui {

namespace {

// The stored values in list order: SplitValueAt indexes this array and SplitPositionOf searches
// it, so it has to keep the same order as the texts in SplitItems.
constexpr int kSplitValues[] = {core::SplitHour, core::SplitDay, core::SplitMonth};

template <std::size_t N>
std::vector<std::string> Items(const std::array<std::string_view, N>& names) {
    return {names.begin(), names.end()};
}

// A whole decimal number, nothing else.
std::optional<int> ReadNumber(std::string_view text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that does not belong to the number, so "5x" is
    // caught by comparing the end, and a number too large for an int by the error code.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

bool Blank(std::string_view text) {
    return core::TrimControl(text).empty();
}

// The value 9 with "function" gives "(unknown function 9)".
std::string Numbered(const char* what, int value) {
    return std::string("(unknown ") + what + " " + std::to_string(value) + ")";
}

}  // namespace

std::vector<std::string> MatchWhatItems() {
    return Items(core::kMatchWhatNames);
}
std::vector<std::string> MatchTypeItems() {
    return Items(core::kMatchTypeNames);
}
std::vector<std::string> PerformFunctionItems() {
    return Items(core::kPerformFunctionNames);
}
std::vector<std::string> SplitItems() {
    return {"Hour", "Day", "Month"};
}
// Gives -1 for a position outside the list, which includes the -1 of a list with nothing chosen.
int SplitValueAt(int position) {
    return position >= 0 && position < 3 ? kSplitValues[position] : -1;
}
// The inverse of SplitValueAt. The -1 for a value that the list does not offer is what LoadRule
// tests to detect such a record.
int SplitPositionOf(int value) {
    for (int position = 0; position < 3; ++position) {
        if (kSplitValues[position] == value) {
            return position;
        }
    }
    return -1;
}
std::vector<std::string> DatabaseTypeItems() {
    return Items(core::kDBTypeNames);
}

// The length of these lists counts as well: LoadRule accepts a stored code only when it is a
// position within the list. The kinds that match on text have no items.
std::vector<std::string> MatchItems(int matchWhat) {
    switch (matchWhat) {
        case core::MatchSeverity:
            return SeverityListItems();
        case core::MatchFacility:
            return FacilityListItems();
        case core::MatchPriority:
            return PriorityListItems();
        default:
            return {};
    }
}

std::string MatchLabel(int matchWhat) {
    switch (matchWhat) {
        case core::MatchSeverity:
            return "Match Severity:";
        case core::MatchFacility:
            return "Match Facility:";
        case core::MatchPriority:
            return "Match Priority:";
        default:
            return "Match Text:";
    }
}

// Says yes to whatever is not one of the three coded kinds, so also to -1 and to unknown
// positions. A caller that needs a real text kind has to check the range itself, as
// RecordFromFields does.
bool MatchUsesText(int matchWhat) {
    return matchWhat != core::MatchSeverity && matchWhat != core::MatchFacility &&
           matchWhat != core::MatchPriority;
}

std::vector<std::string> FilterRowTexts(int index, const core::TFilterRecord& record) {
    // The texts of the rule itself are set here; the counter cells start empty and are filled by
    // RefreshCounts.
    std::vector<std::string> texts(kFilterColumnCount);
    texts[0] = std::to_string(index);
    texts[1] = record.Active ? "yes" : "no";
    runtime::RuleTexts rule = runtime::RuleTextsOf(record);
    texts[2] = std::move(rule.Match);
    texts[3] = std::move(rule.Function);
    texts[4] = std::move(rule.Details);
    return texts;
}

std::string LastHitText(std::int64_t lastHitMs) {
    // A time of 0 or below stands for no hit and leaves the cell empty.
    if (lastHitMs <= 0) {
        return {};
    }
    const std::time_t seconds = static_cast<std::time_t>(lastHitMs / 1000);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) {
        return {};
    }
    char text[32];
    // A date with a four-digit year takes 19 characters. strftime returns 0 when the buffer is too
    // small, which gives an empty text, not a cut one.
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, length);
}

// Describes the decoded message first, then each matching rule in the order of the pass, and last
// whether the default route is taken. The texts that come from the message and the targets go
// through DisplayText, as they can hold bytes that do not display as they are.
std::vector<std::string> SimulationReport(const runtime::MessageSimulation& simulation) {
    using windows::DisplayText;
    const runtime::DecodedMessage& m = simulation.Message;
    std::vector<std::string> lines;
    lines.push_back("Priority: " + std::to_string(m.Pri) + " (facility " +
                    std::to_string(m.FacilityCode) + " " + m.Facility + ", severity " +
                    std::to_string(m.SeverityCode) + " " + m.Severity + ")");
    char time[40];
    std::snprintf(time, sizeof time, "%04d-%02d-%02d %02d:%02d:%02d", m.TimeStamp.year,
                  m.TimeStamp.month, m.TimeStamp.day, m.TimeStamp.hour, m.TimeStamp.minute,
                  m.TimeStamp.second);
    lines.push_back(std::string("Time: ") + time);
    lines.push_back("Host: " + DisplayText(m.Hostname));
    lines.push_back("Sender: " + DisplayText(m.Peer));
    lines.push_back("Text: " + DisplayText(m.Text));
    if (simulation.Pass.Matches.empty()) {
        lines.push_back("No rule matches.");
    }
    for (const processing::SimulatedAction& action : simulation.Pass.Matches) {
        std::string line = "Rule " + std::to_string(action.RuleIndex) + " matches: ";
        // The number is checked against the table because a record can hold a function that has no
        // name. Function 9 without a name in rule 4 would read "Rule 4 matches: (unknown function
        // 9), does nothing".
        line += action.PerformFunction < core::kPerformFunctionNames.size()
                    ? std::string(core::kPerformFunctionNames[action.PerformFunction])
                    : Numbered("function", action.PerformFunction) + ", does nothing";
        // Adds the target for the functions that have one, and the reason when the action could
        // not be carried out in the usual way.
        switch (action.PerformFunction) {
            case core::PerformSendToNewLogWindow:
                line += " \"" + DisplayText(action.Target) + "\"";
                if (action.Result == processing::ActionResult::NotConsumed) {
                    line +=
                        " (no such window yet: it is opened, and the message takes the "
                        "default route now)";
                }
                break;
            case core::PerformSendToDatabase:
                line += " to data source \"" + DisplayText(action.Target) + "\"";
                if (action.Result == processing::ActionResult::Abandoned) {
                    line += " (no database layer: abandoned)";
                }
                break;
            case core::PerformSaveToLogFile:
                line += " to " + DisplayText(action.Target);
                break;
            default:
                break;
        }
        if (action.StopsPass) {
            line += "; the pass stops here";
        }
        lines.push_back(std::move(line));
    }
    lines.push_back(simulation.Pass.DefaultRoute ? "Default route: yes" : "Default route: no");
    return lines;
}

FiltersForm::FiltersForm(runtime::RecordsConfiguration& configuration,
                         platform::UserInteraction& interaction, runtime::FilterActivity* activity)
    : m_configuration(configuration), m_interaction(interaction), m_activity(activity) {}

void FiltersForm::RefillFilterList(std::optional<int> select) {
    m_rows.clear();
    // The selection comes back only if the wanted slot is found among the new rows, so it cannot
    // point at a rule that is gone.
    m_selected.reset();
    const auto rules = m_configuration.Filters();
    if (!rules) {
        m_status = kErrorLoadingFilters;
        return;
    }
    for (const runtime::IndexedRecord<core::TFilterRecord>& rule : *rules) {
        // Each row keeps the slot of its rule, because its place in the list can differ from the
        // slot when there are empty slots before it.
        m_rows.push_back({rule.Index, FilterRowTexts(rule.Index, rule.Record)});
        if (select == rule.Index) {
            m_selected = rule.Index;
        }
    }
    // The new rows have empty counter cells, so the counts are filled in at once and not at the
    // next refresh.
    RefreshCounts();
}

void FiltersForm::ResetFields() {
    FilterFields fields;
    // The database login stays for the next rule.
    fields.DataSource = std::move(m_fields.DataSource);
    fields.User = std::move(m_fields.User);
    fields.Password = std::move(m_fields.Password);
    m_fields = std::move(fields);
    // With no loaded slot, the next ApplyRule adds a new rule where it would otherwise overwrite
    // one.
    m_loaded.reset();
    m_modified = false;
    m_status.clear();
}

// The highlighted row and the loaded rule are tracked apart: MoveRule works on m_selected, while
// ApplyRule and DeleteRule work on m_loaded.
void FiltersForm::SelectRow(int slot) {
    m_selected = slot;
    LoadRule(slot);
}

void FiltersForm::LoadRule(int slot) {
    const auto record = m_configuration.Filter(slot);
    if (!record) {
        m_status = kUnableToExtract;
        return;
    }
    const core::TFilterRecord& r = *record;
    // The new fields are built apart and replace the old ones at the end, since the split choice
    // below still needs the old value.
    FilterFields fields;
    fields.Active = r.Active;
    fields.MatchWhat = r.MatchWhat;
    fields.MatchText = r.MatchText.Get();
    // For severity, facility and priority the record's match text is the position in the list
    // written as a number, as RecordFromFields stores it: "3" selects item 3. A text that is no
    // number, or a position past the end of the list, leaves the code at its initial value.
    if (!MatchUsesText(r.MatchWhat)) {
        const std::optional<int> code = ReadNumber(core::TrimControl(fields.MatchText));
        const int count = static_cast<int>(MatchItems(r.MatchWhat).size());
        if (code && *code >= 0 && *code < count) {
            fields.MatchCode = *code;
        }
    }
    fields.CaseSensitive = r.CaseSensitive;
    fields.MatchType = r.MatchType;
    fields.PerformFunction = r.PerformFunction;
    fields.StopIfFound = r.StopIfFound;
    fields.LogWindowName = r.LogWindowName.Get();
    fields.LogFileDir = r.LogFileDir.Get();
    // A stored value that the list does not offer is not taken over; the form keeps the split
    // choice it had before.
    fields.SplitLog = SplitPositionOf(r.SplitLog) >= 0 ? r.SplitLog : m_fields.SplitLog;
    fields.DBType = r.DBType;
    fields.DataSource = r.DBODBCDSN.Get();
    fields.User = r.DBUser.Get();
    fields.Password = r.DBPass.Get();
    m_fields = std::move(fields);
    m_loaded = slot;
    // Filling the fields from a record is no edit by the user, so Clear does not ask about saving
    // right after a load.
    m_modified = false;
}

void FiltersForm::Edit(FilterFields fields) {
    const FilterFields& old = m_fields;
    const bool matchWhatChanged = fields.MatchWhat != old.MatchWhat;
    if (matchWhatChanged) {
        fields.MatchCode = -1;  // the item list is refilled for the new position
    }
    // "Match What?", "Stop processing if found", the window name, the directory and the split
    // choice do not count as a change.
    const bool modifies = fields.Active != old.Active || fields.MatchText != old.MatchText ||
                          (!matchWhatChanged && fields.MatchCode != old.MatchCode) ||
                          fields.CaseSensitive != old.CaseSensitive ||
                          fields.MatchType != old.MatchType ||
                          fields.PerformFunction != old.PerformFunction ||
                          fields.DBType != old.DBType || fields.DataSource != old.DataSource ||
                          fields.User != old.User || fields.Password != old.Password;
    // The flag is only ever raised here: typing the old value back does not lower it. LoadRule and
    // ResetFields are what lower it.
    m_modified = m_modified || modifies;
    // The name old refers to m_fields itself, so the comparisons have to be finished before this
    // assignment.
    m_fields = std::move(fields);
}

std::optional<core::TFilterRecord> FiltersForm::RecordFromFields() {
    const FilterFields& f = m_fields;
    // The range is checked besides the kind because MatchUsesText also accepts positions outside
    // the list. For those the match code is stored in place of the typed text.
    const bool textMatch = MatchUsesText(f.MatchWhat) && f.MatchWhat >= 0 &&
                           f.MatchWhat < static_cast<int>(core::kMatchWhatNames.size());
    core::TFilterRecord record = core::TFilterRecord::New();
    record.Active = f.Active;
    // A position of -1, nothing chosen, turns into 255 here and in the other members cast to this
    // type. The check below therefore sees the values as they would be stored.
    record.MatchWhat = static_cast<std::uint8_t>(f.MatchWhat);
    // The text as typed: the engine trims the pattern when it compiles the rule.
    record.MatchText.Set(textMatch ? f.MatchText : std::to_string(f.MatchCode));
    record.CaseSensitive = f.CaseSensitive;
    record.MatchType = static_cast<std::uint8_t>(f.MatchType);
    record.PerformFunction = static_cast<std::uint8_t>(f.PerformFunction);
    record.StopIfFound = f.StopIfFound;
    record.LogWindowName.Set(f.LogWindowName);
    record.LogFileDir.Set(f.LogFileDir);
    record.SplitLog = static_cast<std::uint8_t>(f.SplitLog);
    record.DBType = static_cast<std::uint8_t>(f.DBType);
    record.DBODBCDSN.Set(f.DataSource);
    record.DBUser.Set(f.User);
    record.DBPass.Set(f.Password);
    // A null result means that the record is fit to store; otherwise the text goes to the status
    // line and the caller gets no record.
    if (const char* problem = runtime::FilterProblem(record)) {
        m_status = problem;
        return std::nullopt;
    }
    return record;
}

// When a check, the adding or the update fails, this returns with the fields and m_modified as
// they were. Clear relies on that to tell whether the rule was saved.
void FiltersForm::ApplyRule() {
    const std::optional<core::TFilterRecord> record = RecordFromFields();
    if (!record) {
        return;
    }
    // Fields that were not loaded from a slot make a new rule; loaded ones go back to the slot
    // they came from.
    if (!m_loaded) {
        if (!m_configuration.Add(*record)) {
            m_status = kErrorAllocating;
            return;
        }
    } else if (!m_configuration.Set(*m_loaded, *record)) {
        // Set closes the rule's connection itself, so its next row connects with these details.
        m_status = kErrorUpdating;
        return;
    }
    RefillFilterList();
    ResetFields();
}

void FiltersForm::Clear() {
    // The question is asked only when there are changes to lose. Answering no goes straight on to
    // the reset and drops them.
    if (m_modified && m_interaction.ConfirmYesNo(kSaveBeforeClearing)) {
        ApplyRule();
        if (m_modified) {
            // The rule was not saved (a check failed): the fields stay so that the user can
            // correct them, rather than losing what they asked to keep.
            return;
        }
    }
    ResetFields();
}

void FiltersForm::DeleteRule() {
    // Declining leaves the list, the fields and the status as they are.
    if (!m_interaction.ConfirmYesNo(kConfirmDelete)) {
        return;
    }
    if (!m_loaded) {
        m_status = kErrorDeleting;
        return;
    }
    if (!m_configuration.Delete(runtime::RecordListKind::Filters, *m_loaded)) {
        m_status = kErrorDeleting;
        return;
    }
    // The list is refilled without a wanted slot, so no row is selected after a deletion.
    RefillFilterList();
    ResetFields();
}

void FiltersForm::MoveRule(bool up) {
    if (!m_selected) {
        return;
    }
    // Moving is an exchange of two neighbouring slots: moving slot 3 up puts its rule into slot 2
    // and the rule from slot 2 into slot 3.
    const int slot = *m_selected;
    if (up && slot <= 0) {
        return;
    }
    const int neighbour = up ? slot - 1 : slot + 1;
    // Beyond the last slot, or an empty slot: nothing moves.
    if (!m_configuration.Filter(neighbour)) {
        return;
    }
    if (!m_configuration.Exchange(runtime::RecordListKind::Filters, slot, neighbour)) {
        m_status = kUnableToExtract;
        return;
    }
    // Selecting the neighbour's slot keeps the highlight on the rule that moved, so the same rule
    // can be moved again at once. The fields are reset because the slot they were loaded from may
    // now hold the other rule.
    RefillFilterList(neighbour);
    ResetFields();
}

void FiltersForm::ChooseDataSource(std::string_view name) {
    FilterFields fields = m_fields;
    fields.DataSource.clear();
    // Leaves out the "&" characters, so that a menu caption "&Sales" becomes the name "Sales".
    for (const char c : name) {
        if (c != '&') {
            fields.DataSource += c;
        }
    }
    // Goes through Edit so that a new data source counts as a change, just as if it had been
    // typed.
    Edit(std::move(fields));
}

void FiltersForm::BrowseDirectory() {
    const std::optional<std::string> folder =
        m_interaction.FolderDialog(kSelectDirectoryTitle, m_fields.LogFileDir);
    // Without a chosen folder the old directory stays. The member is set directly, not through
    // Edit, which matches the rule there that the directory does not count as a change.
    if (folder) {
        m_fields.LogFileDir = *folder;
    }
}

// Does not connect itself: it checks the fields and returns what the caller needs to run the test.
// It takes the login from the fields, so details can be tried before the rule is applied.
std::optional<FiltersForm::TestTarget> FiltersForm::TestConnection() {
    if (m_fields.DBType < 0 || m_fields.DBType >= static_cast<int>(DatabaseTypeItems().size())) {
        m_status = kSelectDatabaseType;
        return std::nullopt;
    }
    if (Blank(m_fields.DataSource)) {
        m_status = kSelectDataSource;
        return std::nullopt;
    }
    return TestTarget{m_fields.DBType, {m_fields.DataSource, m_fields.User, m_fields.Password}};
}

bool FiltersForm::SaveFilters() {
    // Saves the list as the configuration holds it; edits that have not gone through ApplyRule are
    // not part of it.
    const corvane::Status saved = m_configuration.Save(runtime::RecordListKind::Filters);
    if (!saved) {
        m_status = saved.Message();
        return false;
    }
    return true;
}

// Returns true only when the text of a cell has changed, so a caller that polls can leave the view
// alone otherwise.
bool FiltersForm::RefreshCounts() {
    if (m_activity == nullptr) {
        return false;
    }
    // Keyed by the rule's slot, the same number that the rows keep, so each row finds its own
    // counts whatever the order of the report.
    std::map<int, runtime::RuleActivity> counts;
    for (const runtime::RuleActivity& activity : m_activity->RuleCounts()) {
        counts[activity.Index] = activity;
    }
    bool changed = false;
    for (FilterRow& row : m_rows) {
        // A row without counts keeps these three texts empty, which also wipes numbers left in its
        // cells from before.
        std::string texts[3];
        if (const auto found = counts.find(row.Index); found != counts.end()) {
            texts[0] = std::to_string(found->second.Matched);
            texts[1] = std::to_string(found->second.Failed);
            texts[2] = LastHitText(found->second.LastHitMs);
        }
        for (int i = 0; i < 3; ++i) {
            // The three counter cells follow the columns of the rule itself: matched, failed and
            // last hit.
            std::string& cell = row.Texts[static_cast<std::size_t>(kRuleColumnCount + i)];
            if (cell != texts[i]) {
                cell = std::move(texts[i]);
                changed = true;
            }
        }
    }
    return changed;
}

std::vector<std::string> FiltersForm::Simulate(std::string_view datagram,
                                               std::string_view peer) const {
    // Without an activity source there is nothing to run the message through, so the report is
    // empty and lacks even the default route line.
    if (m_activity == nullptr) {
        return {};
    }
    return SimulationReport(m_activity->Simulate(datagram, peer));
}

std::vector<runtime::RecentSender> FiltersForm::RecentSenders() const {
    constexpr std::size_t kRecentSenders = 20;
    // Asks for at most 20 senders; with no activity source the list is empty.
    return m_activity != nullptr ? m_activity->RecentSenders(kRecentSenders)
                                 : std::vector<runtime::RecentSender>{};
}

void FiltersForm::ResetCounts() {
    if (m_activity != nullptr) {
        m_activity->ResetRuleCounts();
        // Brings the rows up to date right after the reset, so the old numbers do not linger until
        // the next refresh.
        RefreshCounts();
    }
}

}  // namespace corvane::ui
