/*
 * Implements the record lists' interface inside the program, on top of the shared lists. Reads
 * copy records out, while changes run through a few templates that check the texts, act on one
 * list and turn a missing entry into a message. The overloads for each record type then tell the
 * rest of the program, and only when the change succeeded: subscribers hear which list changed,
 * and monitor changes also wake the monitor threads. Nothing here writes a file except Save, so a
 * change stays in memory until it is called. Subscribers live in a map under a mutex of their own,
 * which is released before a callback runs.
 */
#include "runtime/RecordsConfiguration.h"

#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/RecordFiles.h"

namespace corvane::runtime {
namespace {

// What a list holds, as the messages name it.
template <class R>
constexpr std::string_view kRecordName;
// A new record type needs a specialization like these, because the primary template carries no
// name for the messages.
template <>
constexpr std::string_view kRecordName<core::TFilterRecord> = "filter rule";
template <>
constexpr std::string_view kRecordName<core::TMonitorRecord> = "monitor";
template <>
constexpr std::string_view kRecordName<core::TLogFormatRecord> = "log format";
template <>
constexpr std::string_view kRecordName<core::TLogFieldRecord> = "log field";

// Gives the name as a std::string, since the messages are joined with + and a string_view has no
// such operator here.
template <class R>
std::string RecordName() {
    return std::string(kRecordName<R>);
}

// A text whose length byte names more bytes than the field holds, or that holds a NUL byte.
template <class R, std::size_t N>
Status CheckText(const core::ShortString<N>& text, std::string_view field) {
    // Raw[0] is the length byte. With N = 40 a length of 40 passes and 41 is refused. This test
    // comes before View(), so the NUL search below sees only a text whose length fits its field.
    if (text.Raw[0] > N) {
        return Status::Error("The " + RecordName<R>() + "'s " + std::string(field) +
                             " is longer than " + std::to_string(N) + " bytes.");
    }
    if (text.View().find('\0') != std::string_view::npos) {
        return Status::Error("The " + RecordName<R>() + "'s " + std::string(field) +
                             " holds a NUL byte.");
    }
    return Status::Ok();
}

// The first text check that fails, or success.
template <class... Checks>
Status FirstFailure(Checks... checks) {
    // The checks have all been run as arguments by now; this loop only picks, in the order they
    // were passed. If MatchText and DBUser are both bad, the message is about MatchText. The
    // pointers refer to the by-value parameters, so moving out of one is harmless to the caller.
    for (Status* status : {&checks...}) {
        if (!status->IsOk()) {
            return std::move(*status);
        }
    }
    return Status::Ok();
}

// A text field added to the record has to be listed here too, or it enters the list unchecked. R
// is given explicitly because a ShortString does not tell which record it belongs to, while its
// size N is deduced.
Status CheckRecord(const core::TFilterRecord& r) {
    using R = core::TFilterRecord;
    return FirstFailure(
        CheckText<R>(r.MatchText, "MatchText"), CheckText<R>(r.LogWindowName, "LogWindowName"),
        CheckText<R>(r.LogFileDir, "LogFileDir"), CheckText<R>(r.DBODBCDSN, "DBODBCDSN"),
        CheckText<R>(r.DBUser, "DBUser"), CheckText<R>(r.DBPass, "DBPass"));
}

Status CheckRecord(const core::TMonitorRecord& r) {
    using R = core::TMonitorRecord;
    return FirstFailure(CheckText<R>(r.MonitorDir, "MonitorDir"),
                        CheckText<R>(r.MatchFiles, "MatchFiles"),
                        CheckText<R>(r.DBODBCDSN, "DBODBCDSN"), CheckText<R>(r.DBUser, "DBUser"),
                        CheckText<R>(r.DBPass, "DBPass"), CheckText<R>(r.LogFileDir, "LogFileDir"),
                        CheckText<R>(r.DBTable, "DBTable"), CheckText<R>(r.FieldMap, "FieldMap"),
                        CheckText<R>(r.DestFormat, "DestFormat"));
}

Status CheckRecord(const core::TLogFormatRecord& r) {
    using R = core::TLogFormatRecord;
    return FirstFailure(CheckText<R>(r.FormatName, "FormatName"),
                        CheckText<R>(r.Description, "Description"),
                        CheckText<R>(r.CommentChars, "CommentChars"));
}

// Has nothing to check, but AddTo and SetIn call CheckRecord for whichever record type they are
// given, so the overload must exist.
Status CheckRecord(const core::TLogFieldRecord&) {
    return Status::Ok();  // numbers and single bytes only
}

// At gives null both for an empty entry and for an index outside the list, so one test covers
// both.
template <class List>
bool HoldsRecord(const List& list, int index) {
    return list.WithLock([index](const auto& guard) { return guard.At(index) != nullptr; });
}

// Why index names no record of the list.
template <class List>
Status NoRecordAt(const List& list, int index) {
    using R = typename List::Record;
    // Used only after an operation has failed, to find the wording. With three entries, index 3
    // gives "whose indexes run from 0 to 2", while index 1 without a record is reported as
    // deleted. The empty list is handled apart because its last index would read as -1.
    const int count = list.Count();
    if (index < 0 || index >= count) {
        const std::string place =
            "Index " + std::to_string(index) + " is outside the " + RecordName<R>() + " list, ";
        if (count == 0) {
            return Status::Error(place + "which is empty.");
        }
        return Status::Error(place + "whose indexes run from 0 to " + std::to_string(count - 1) +
                             ".");
    }
    return Status::Error("There is no " + RecordName<R>() + " at index " + std::to_string(index) +
                         ": it was deleted.");
}

// Copies the whole list inside a single WithLock call, so the result is one state of the list and
// not a mix of several. Each record keeps its own index: if entry 1 of three is empty, the result
// holds the indexes 0 and 2, and a position in the vector must not be used as a list index.
template <class List>
Result<std::vector<IndexedRecord<typename List::Record>>> ReadAll(const List& list) {
    using R = typename List::Record;
    try {
        return list.WithLock([](const auto& guard) {
            std::vector<IndexedRecord<R>> records;
            for (int i = 0; i < guard.Count(); ++i) {
                if (const R* record = guard.At(i)) {
                    records.push_back({i, *record});
                }
            }
            return records;
        });
    } catch (const std::bad_alloc&) {
        return Status::Error("Out of memory while reading the " + RecordName<R>() + " list.");
    }
}

template <class List>
Result<typename List::Record> ReadOne(const List& list, int index) {
    // Get hands out a copy or nothing, so the caller's record does not follow later changes in the
    // list.
    if (auto record = list.Get(index)) {
        return *std::move(record);
    }
    return NoRecordAt(list, index);
}

// Adds a record through the list's own add (which may refuse), then writes the value into it.
template <class List, class AddEntry>
Result<int> AddTo(List& list, const typename List::Record& record, AddEntry addEntry) {
    using R = typename List::Record;
    // Checked before the entry is created, so a refused record leaves no default entry behind.
    if (Status checked = CheckRecord(record); !checked) {
        return checked;
    }
    const int index = addEntry();
    // A negative index means the list's own add refused. Records that have a ConnSlot member can
    // be refused for lack of a slot as well as of memory, so the message names both; for the
    // others memory is the only reason given.
    if (index < 0) {
        if constexpr (requires { record.ConnSlot; }) {
            return Status::Error("No " + RecordName<R>() +
                                 " can be added: all 256 connection slots, one for each filter "
                                 "rule and monitor, are in use, or memory ran out.");
        } else {
            return Status::Error("Out of memory: the " + RecordName<R>() + " was not added.");
        }
    }
    // The add and this write are separate steps on the list. If the entry is no longer there, the
    // caller gets an error and not an index that leads nowhere.
    if (!list.Set(index, record)) {
        return NoRecordAt(list, index);
    }
    return index;
}

// Check first, then overwrite: a refused record leaves the old one as it was. A false from Set
// means the index names no record.
template <class List>
Status SetIn(List& list, int index, const typename List::Record& record) {
    if (Status checked = CheckRecord(record); !checked) {
        return checked;
    }
    if (!list.Set(index, record)) {
        return NoRecordAt(list, index);
    }
    return Status::Ok();
}

// The lists' delete functions are called without looking at a result, so the existence test
// beforehand is what lets the caller learn that there was nothing to delete.
template <class List, class DeleteEntry>
Status DeleteFrom(const List& list, int index, DeleteEntry deleteEntry) {
    if (!HoldsRecord(list, index)) {
        return NoRecordAt(list, index);
    }
    deleteEntry(index);
    return Status::Ok();
}

template <class List>
Status ExchangeIn(List& list, int first, int second) {
    if (list.Exchange(first, second)) {
        return Status::Ok();
    }
    // Names the index at fault. If first holds a record, the fault is put on second; if both are
    // missing, first is reported.
    return NoRecordAt(list, HoldsRecord(list, first) ? second : first);
}

}  // namespace

LocalRecordsConfiguration::LocalRecordsConfiguration(core::SharedRecords& records,
                                                     std::string dataDir,
                                                     core::Diagnostics& diagnostics,
                                                     RecordsConfigurationHooks hooks)
    : m_records(records),
      m_dataDir(std::move(dataDir)),
      m_diagnostics(diagnostics),
      m_hooks(std::move(hooks)) {}

Result<std::vector<IndexedRecord<core::TFilterRecord>>> LocalRecordsConfiguration::Filters() const {
    return ReadAll(m_records.Filters);
}

Result<std::vector<IndexedRecord<core::TMonitorRecord>>> LocalRecordsConfiguration::Monitors()
    const {
    return ReadAll(m_records.Monitors);
}

Result<std::vector<IndexedRecord<core::TLogFormatRecord>>> LocalRecordsConfiguration::LogFormats()
    const {
    return ReadAll(m_records.LogFormats);
}

Result<std::vector<IndexedRecord<core::TLogFieldRecord>>> LocalRecordsConfiguration::LogFields()
    const {
    return ReadAll(m_records.LogFields);
}

Result<core::TFilterRecord> LocalRecordsConfiguration::Filter(int index) const {
    return ReadOne(m_records.Filters, index);
}

Result<core::TMonitorRecord> LocalRecordsConfiguration::Monitor(int index) const {
    return ReadOne(m_records.Monitors, index);
}

Result<core::TLogFormatRecord> LocalRecordsConfiguration::LogFormat(int index) const {
    return ReadOne(m_records.LogFormats, index);
}

Result<core::TLogFieldRecord> LocalRecordsConfiguration::LogField(int index) const {
    return ReadOne(m_records.LogFields, index);
}

// Each Add overload notifies only when an index came back, so a refused record causes no refresh.
Result<int> LocalRecordsConfiguration::Add(const core::TFilterRecord& record) {
    // A new rule starts inactive, so the receiver never acts on its defaults meanwhile.
    Result<int> added =
        AddTo(m_records.Filters, record, [this] { return m_records.Filters.AddFilter(); });
    if (added) {
        Notify(RecordListKind::Filters);
    }
    return added;
}

Result<int> LocalRecordsConfiguration::Add(const core::TMonitorRecord& record) {
    Result<int> added =
        AddTo(m_records.Monitors, record, [this] { return m_records.Monitors.AddMonitor(); });
    if (added) {
        MonitorsChanged();
    }
    return added;
}

Result<int> LocalRecordsConfiguration::Add(const core::TLogFormatRecord& record) {
    Result<int> added =
        AddTo(m_records.LogFormats, record, [this] { return m_records.LogFormats.AddLogFormat(); });
    if (added) {
        Notify(RecordListKind::LogFormats);
    }
    return added;
}

Result<int> LocalRecordsConfiguration::Add(const core::TLogFieldRecord& record) {
    Result<int> added =
        AddTo(m_records.LogFields, record, [this] { return m_records.LogFields.AddLogField(); });
    if (added) {
        Notify(RecordListKind::LogFields);
    }
    return added;
}

Status LocalRecordsConfiguration::Set(int index, const core::TFilterRecord& record) {
    // SetIn makes the same check again, but it has to pass here first: otherwise a record refused
    // for its text would still have cost the rule its open connection.
    if (Status checked = CheckRecord(record); !checked) {
        return checked;
    }
    // The slot to close comes from the record now in the list, because the ConnSlot of the passed
    // value is ignored. Reading it also shows that the index has a record before anything is
    // closed.
    const std::optional<core::TFilterRecord> current = m_records.Filters.Get(index);
    if (!current) {
        return NoRecordAt(m_records.Filters, index);
    }
    // Closed before the details change, so that no statement runs on a connection made with
    // the old ones once the new ones are in force.
    if (m_hooks.CloseSlotConnection) {
        m_hooks.CloseSlotConnection(current->ConnSlot);
    }
    Status set = SetIn(m_records.Filters, index, record);
    if (set) {
        Notify(RecordListKind::Filters);
    }
    return set;
}

Status LocalRecordsConfiguration::Set(int index, const core::TMonitorRecord& record) {
    // In place under the list's lock: the record a monitor thread shares is the one changed.
    Status set = SetIn(m_records.Monitors, index, record);
    if (set) {
        MonitorsChanged();
    }
    return set;
}

Status LocalRecordsConfiguration::Set(int index, const core::TLogFormatRecord& record) {
    Status set = SetIn(m_records.LogFormats, index, record);
    if (set) {
        Notify(RecordListKind::LogFormats);
    }
    return set;
}

Status LocalRecordsConfiguration::Set(int index, const core::TLogFieldRecord& record) {
    Status set = SetIn(m_records.LogFields, index, record);
    if (set) {
        Notify(RecordListKind::LogFields);
    }
    return set;
}

Status LocalRecordsConfiguration::Delete(RecordListKind list, int index) {
    switch (list) {
        case RecordListKind::Filters: {
            Status deleted = DeleteFrom(m_records.Filters, index,
                                        [this](int i) { m_records.Filters.DeleteFilter(i); });
            if (deleted) {
                Notify(list);
            }
            return deleted;
        }
        case RecordListKind::Monitors: {
            Status deleted = DeleteFrom(m_records.Monitors, index,
                                        [this](int i) { m_records.Monitors.DeleteMonitor(i); });
            if (deleted) {
                MonitorsChanged();
            }
            return deleted;
        }
        case RecordListKind::LogFormats: {
            // Deleting a format can remove fields from the other list. Comparing that list's
            // version before and after shows whether it did, so subscribers to the fields hear of
            // it only when the fields changed. The version must be read before the delete.
            const std::uint64_t fieldsBefore = m_records.LogFields.Version();
            Status deleted = DeleteFrom(m_records.LogFormats, index,
                                        [this](int i) { m_records.LogFormats.DeleteLogFormat(i); });
            if (deleted) {
                Notify(list);
                if (m_records.LogFields.Version() != fieldsBefore) {
                    Notify(RecordListKind::LogFields);
                }
            }
            return deleted;
        }
        case RecordListKind::LogFields: {
            Status deleted = DeleteFrom(m_records.LogFields, index,
                                        [this](int i) { m_records.LogFields.DeleteLogField(i); });
            if (deleted) {
                Notify(list);
            }
            return deleted;
        }
    }
    // Reached only by a value that is none of the enumerators; the cases above all return.
    return Status::Error("Unknown record list.");
}

Status LocalRecordsConfiguration::Exchange(RecordListKind list, int first, int second) {
    Status exchanged;
    switch (list) {
        case RecordListKind::Filters:
            exchanged = ExchangeIn(m_records.Filters, first, second);
            break;
        case RecordListKind::Monitors:
            exchanged = ExchangeIn(m_records.Monitors, first, second);
            break;
        case RecordListKind::LogFormats:
            exchanged = ExchangeIn(m_records.LogFormats, first, second);
            break;
        case RecordListKind::LogFields:
            exchanged = ExchangeIn(m_records.LogFields, first, second);
            break;
        // Returns at once, so an unknown list never gets to the notification below.
        default:
            return Status::Error("Unknown record list.");
    }
    if (exchanged) {
        // Order matters to those who use the lists, so an exchange counts as a change; for
        // monitors the threads are woken as well.
        if (list == RecordListKind::Monitors) {
            MonitorsChanged();
        } else {
            Notify(list);
        }
    }
    return exchanged;
}

Status LocalRecordsConfiguration::Save(RecordListKind list) {
    switch (list) {
        case RecordListKind::Filters:
            return core::SaveFiltersFile(m_dataDir, m_records.Filters, m_diagnostics);
        case RecordListKind::Monitors:
            return core::SaveMonitorsFile(m_dataDir, m_records.Monitors, m_diagnostics);
        // The two lists are saved together whichever is named, so a caller that changed both needs
        // only one Save.
        case RecordListKind::LogFormats:
        case RecordListKind::LogFields:
            return core::SaveLogFormatsFiles(m_dataDir, m_records.LogFormats, m_records.LogFields,
                                             m_diagnostics);
    }
    return Status::Error("Unknown record list.");
}

// The callback is moved to shared storage before the lock is taken, which keeps that allocation
// out of the locked part. Ids count upwards and are not given out again, so an old id cannot
// remove a later subscriber.
RecordsConfiguration::SubscriptionId LocalRecordsConfiguration::Subscribe(ChangeCallback callback) {
    auto shared = std::make_shared<const ChangeCallback>(std::move(callback));
    std::lock_guard lock(m_subscribersMutex);
    const SubscriptionId id = m_nextSubscription++;
    m_subscribers.emplace(id, std::move(shared));
    return id;
}

void LocalRecordsConfiguration::Unsubscribe(SubscriptionId id) {
    // Must stay declared before the lock: locals are destroyed in reverse order, so the mutex is
    // released first and the callback goes after it.
    std::shared_ptr<const ChangeCallback> removed;
    std::lock_guard lock(m_subscribersMutex);
    if (auto found = m_subscribers.find(id); found != m_subscribers.end()) {
        // Destroyed after the lock is let go: the callback may own what unsubscribes.
        removed = std::move(found->second);
        m_subscribers.erase(found);
    }
}

void LocalRecordsConfiguration::Notify(RecordListKind changed) {
    // Works on a copy so that a callback can subscribe or unsubscribe without blocking on the
    // mutex, which is not recursive. One that subscribes during the round is not in the copy and
    // is first told of the next change. The shared pointers keep each callback alive while it
    // runs.
    std::vector<std::pair<SubscriptionId, std::shared_ptr<const ChangeCallback>>> subscribers;
    {
        std::lock_guard lock(m_subscribersMutex);
        subscribers.assign(m_subscribers.begin(), m_subscribers.end());
    }
    for (const auto& [id, callback] : subscribers) {
        bool subscribed = false;
        {
            // An earlier callback may have unsubscribed this one.
            std::lock_guard lock(m_subscribersMutex);
            subscribed = m_subscribers.contains(id);
        }
        // An empty std::function would throw when called, so it is passed over.
        if (subscribed && *callback) {
            (*callback)(changed);
        }
    }
}

// Every successful change to the monitors ends here instead of in Notify, so that the threads are
// woken too. They are woken first and do not wait for the subscribers' callbacks.
void LocalRecordsConfiguration::MonitorsChanged() {
    if (m_hooks.WakeMonitors) {
        m_hooks.WakeMonitors();
    }
    Notify(RecordListKind::Monitors);
}

}  // namespace corvane::runtime

namespace corvane::runtime {

// Changes no record itself, so it has to be called after the new contents are in place: a callback
// may read the lists at once. The monitors go through MonitorsChanged so that their threads look
// at the new list too.
void LocalRecordsConfiguration::ListsReplaced() {
    Notify(RecordListKind::Filters);
    MonitorsChanged();
    Notify(RecordListKind::LogFormats);
    Notify(RecordListKind::LogFields);
}

}  // namespace corvane::runtime
