/*
 * Offers the program's interfaces to a front end outside it by turning each call into a named JSON
 * request and reading the answer back into the program's types. Requests pass through one
 * function, which also records the last error, because several of these methods can only return an
 * empty value when something fails. Answers are checked member by member before use, and one bad
 * element fails the whole answer. Record changes also follow a generation number, so that a
 * regular check can tell changes made elsewhere from the front end's own. Subscriptions are kept
 * on this side and are not sent to the program.
 */
#include "runtime/RemoteInterfaces.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <type_traits>
#include <utility>

#include "runtime/ControlProtocol.h"
#include "runtime/InterfaceMessages.h"
#include "runtime/RulesText.h"

namespace corvane::runtime {
namespace {

using Json = nlohmann::json;

// The primary template serves filter rules, but it would also accept a new record type and send
// its requests to the filter list, so such a type needs its own specialization.
template <class R>
constexpr RecordListKind kListOf = RecordListKind::Filters;
template <>
constexpr RecordListKind kListOf<core::TMonitorRecord> = RecordListKind::Monitors;
template <>
constexpr RecordListKind kListOf<core::TLogFormatRecord> = RecordListKind::LogFormats;
template <>
constexpr RecordListKind kListOf<core::TLogFieldRecord> = RecordListKind::LogFields;

// The member of a reply, or null when it is missing.
const Json* Member(const Json& reply, const char* key) {
    // The type is tested before the lookup, so an answer that is an array or a number counts as
    // lacking the member. The returned pointer points into reply and is good only while reply
    // lives.
    if (!reply.is_object()) {
        return nullptr;
    }
    const auto found = reply.find(key);
    return found == reply.end() ? nullptr : &*found;
}

std::string Malformed(const char* op) {
    return std::string("The program sent a malformed answer to \"") + op + "\"";
}

// A list of texts of a reply.
Result<std::vector<std::string>> Texts(const Result<Json>& reply, const char* op, const char* key) {
    // A failed request is passed on unchanged, so its own message reaches the caller instead of
    // one about a malformed answer. Being a free function it cannot record the error; the callers
    // do that with Failed.
    if (!reply) {
        return reply.Error();
    }
    const Json* list = Member(*reply, key);
    if (list == nullptr || !list->is_array()) {
        return Status::Error(Malformed(op));
    }
    std::vector<std::string> texts;
    for (const Json& text : *list) {
        if (!text.is_string()) {
            return Status::Error(Malformed(op));
        }
        texts.push_back(text.get<std::string>());
    }
    return texts;
}

// A list of values of a reply, each read by FromMessage.
template <class T>
Result<std::vector<T>> Values(const Result<Json>& reply, const char* key) {
    if (!reply) {
        return reply.Error();
    }
    const Json* list = Member(*reply, key);
    if (list == nullptr || !list->is_array()) {
        return Status::Error(std::string("The program's answer has no \"") + key + "\" list");
    }
    std::vector<T> values;
    for (const Json& value : *list) {
        // Each element starts from a fresh value, so nothing carries over from the one before.
        T out{};
        if (Status read = FromMessage(value, out); !read) {
            return read;
        }
        values.push_back(std::move(out));
    }
    return values;
}

std::optional<std::uint64_t> Unsigned(const Json& reply, const char* key) {
    const Json* value = Member(reply, key);
    if (value == nullptr || !value->is_number_unsigned()) {
        return std::nullopt;
    }
    return value->get<std::uint64_t>();
}

}  // namespace

// ---------------------------------------------------------------- errors

std::string RemoteErrors::LastError() const {
    std::lock_guard lock(m_errorMutex);
    return m_lastError;
}

// The error prepared here is the answer when no request function is set. Exceptions from the
// request are turned into errors too, so callers have only the result to look at.
Result<Json> RemoteErrors::Call(const std::string& op, const Json& fields) const {
    Result<Json> reply = Status::Error("Not connected to the program");
    if (m_request) {
        try {
            reply = m_request(op, fields);
        } catch (const std::exception& e) {
            reply = Status::Error(std::string("The request \"") + op + "\" failed: " + e.what());
        }
    }
    // The lock is taken after the request, so LastError does not wait for a slow answer. A success
    // clears the text, which means LastError speaks of the latest call only.
    std::lock_guard lock(m_errorMutex);
    m_lastError = reply ? std::string() : reply.Message();
    return reply;
}

// For an answer that arrived but cannot be used. It has to be called after Call, which has just
// cleared the text for what it saw as a success.
void RemoteErrors::Failed(const std::string& text) const {
    std::lock_guard lock(m_errorMutex);
    m_lastError = text;
}

// ---------------------------------------------------------------- records

template <class R>
Result<std::vector<IndexedRecord<R>>> RemoteRecordsConfiguration::List() const {
    // The list follows from the record type alone. The nested braces are key and value pairs,
    // which nlohmann makes into an object with the member "list".
    const Result<Json> reply = Call("records.list", {{"list", ListName(kListOf<R>)}});
    if (!reply) {
        return reply.Error();
    }
    const Json* records = Member(*reply, "records");
    if (records == nullptr || !records->is_array()) {
        Failed(Malformed("records.list"));
        return Status::Error(Malformed("records.list"));
    }
    std::vector<IndexedRecord<R>> out;
    for (const Json& entry : *records) {
        const Json* index = Member(entry, "index");
        const Json* record = Member(entry, "record");
        // The index is read as 64 bits before it is narrowed: 4294967296 would become 0 as an int,
        // but here it exceeds 2147483647 and is refused. An unsigned value of 2^63 or more turns
        // negative in the conversion and fails the test for < 0.
        if (index == nullptr || record == nullptr || !index->is_number_integer() ||
            index->get<std::int64_t>() < 0 ||
            index->get<std::int64_t>() > std::numeric_limits<int>::max()) {
            Failed(Malformed("records.list"));
            return Status::Error(Malformed("records.list"));
        }
        IndexedRecord<R> indexed{index->get<int>(), R{}};
        // One unreadable record fails the whole list, so an editor never shows a part of it as if
        // it were complete.
        if (Status read = RecordFromJson(*record, indexed.Index, indexed.Record); !read) {
            Failed(read.Message());
            return read;
        }
        out.push_back(std::move(indexed));
    }
    return out;
}

template <class R>
Result<R> RemoteRecordsConfiguration::Get(int index) const {
    const Result<Json> reply =
        Call("records.get", {{"list", ListName(kListOf<R>)}, {"index", index}});
    if (!reply) {
        return reply.Error();
    }
    const Json* record = Member(*reply, "record");
    R out{};
    // Joins two failures, a missing member and an unreadable record, so that both are recorded and
    // returned in one place.
    Status read = record == nullptr ? Status::Error(Malformed("records.get"))
                                    : RecordFromJson(*record, index, out);
    if (!read) {
        Failed(read.Message());
        return read;
    }
    return out;
}

template <class R>
Result<int> RemoteRecordsConfiguration::AddRecord(const R& record) {
    // If the record cannot be put into JSON, nothing is sent and the program's list stays as it
    // is.
    Result<Json> object = RecordToJson(record);
    if (!object) {
        Failed(object.Message());
        return object.Error();
    }
    const Result<Json> reply = Change(kListOf<R>, "records.add", {{"record", std::move(*object)}});
    if (!reply) {
        return reply.Error();
    }
    const Json* index = Member(*reply, "index");
    // The same range test as for a listed index. Change has notified the subscribers by now, since
    // the program accepted the add, even if the index in its answer is unusable.
    if (index == nullptr || !index->is_number_integer() || index->get<std::int64_t>() < 0 ||
        index->get<std::int64_t>() > std::numeric_limits<int>::max()) {
        Failed(Malformed("records.add"));
        return Status::Error(Malformed("records.add"));
    }
    return index->get<int>();
}

template <class R>
Status RemoteRecordsConfiguration::SetRecord(int index, const R& record) {
    Result<Json> object = RecordToJson(record);
    if (!object) {
        Failed(object.Message());
        return object.Error();
    }
    const Result<Json> reply =
        Change(kListOf<R>, "records.set", {{"index", index}, {"record", std::move(*object)}});
    return reply ? Status::Ok() : reply.Error();
}

// The path of every change to a record: it adds the list's name, sends the request, moves the
// stored generation on and tells the subscribers. A failed request returns before the last two.
Result<Json> RemoteRecordsConfiguration::Change(RecordListKind list, const std::string& op,
                                                Json fields) {
    fields["list"] = ListName(list);
    Result<Json> reply = Call(op, fields);
    if (!reply) {
        return reply;
    }
    // With 7 stored, an answer of previous 7 and generation 8 stores 8, and the next check stays
    // quiet about this change. If previous is 8, another change came between; 7 stays stored, so
    // the next check sees a difference. Before the first check nothing is stored, the comparison
    // fails and it stays that way.
    const std::optional<std::uint64_t> previous = Unsigned(*reply, "previous");
    const std::optional<std::uint64_t> generation = Unsigned(*reply, "generation");
    {
        std::lock_guard lock(m_generationMutex);
        // Otherwise someone else changed something too: CheckForChanges tells every list.
        if (previous && generation && m_generation == previous) {
            m_generation = generation;
        }
    }
    // Called after the generation lock is released, because a callback may make a change of its
    // own and come back through this function.
    Notify(list);
    return reply;
}

Result<std::vector<IndexedRecord<core::TFilterRecord>>> RemoteRecordsConfiguration::Filters()
    const {
    return List<core::TFilterRecord>();
}
Result<std::vector<IndexedRecord<core::TMonitorRecord>>> RemoteRecordsConfiguration::Monitors()
    const {
    return List<core::TMonitorRecord>();
}
Result<std::vector<IndexedRecord<core::TLogFormatRecord>>> RemoteRecordsConfiguration::LogFormats()
    const {
    return List<core::TLogFormatRecord>();
}
Result<std::vector<IndexedRecord<core::TLogFieldRecord>>> RemoteRecordsConfiguration::LogFields()
    const {
    return List<core::TLogFieldRecord>();
}

Result<core::TFilterRecord> RemoteRecordsConfiguration::Filter(int index) const {
    return Get<core::TFilterRecord>(index);
}
Result<core::TMonitorRecord> RemoteRecordsConfiguration::Monitor(int index) const {
    return Get<core::TMonitorRecord>(index);
}
Result<core::TLogFormatRecord> RemoteRecordsConfiguration::LogFormat(int index) const {
    return Get<core::TLogFormatRecord>(index);
}
Result<core::TLogFieldRecord> RemoteRecordsConfiguration::LogField(int index) const {
    return Get<core::TLogFieldRecord>(index);
}

Result<int> RemoteRecordsConfiguration::Add(const core::TFilterRecord& record) {
    return AddRecord(record);
}
Result<int> RemoteRecordsConfiguration::Add(const core::TMonitorRecord& record) {
    return AddRecord(record);
}
Result<int> RemoteRecordsConfiguration::Add(const core::TLogFormatRecord& record) {
    return AddRecord(record);
}
Result<int> RemoteRecordsConfiguration::Add(const core::TLogFieldRecord& record) {
    return AddRecord(record);
}

Status RemoteRecordsConfiguration::Set(int index, const core::TFilterRecord& record) {
    return SetRecord(index, record);
}
Status RemoteRecordsConfiguration::Set(int index, const core::TMonitorRecord& record) {
    return SetRecord(index, record);
}
Status RemoteRecordsConfiguration::Set(int index, const core::TLogFormatRecord& record) {
    return SetRecord(index, record);
}
Status RemoteRecordsConfiguration::Set(int index, const core::TLogFieldRecord& record) {
    return SetRecord(index, record);
}

Status RemoteRecordsConfiguration::Delete(RecordListKind list, int index) {
    const Result<Json> reply = Change(list, "records.delete", {{"index", index}});
    return reply ? Status::Ok() : reply.Error();
}

Status RemoteRecordsConfiguration::Exchange(RecordListKind list, int first, int second) {
    const Result<Json> reply =
        Change(list, "records.exchange", {{"first", first}, {"second", second}});
    return reply ? Status::Ok() : reply.Error();
}

// Uses Call and not Change: saving alters no record, so there is nothing to notify and no
// generation to follow.
Status RemoteRecordsConfiguration::Save(RecordListKind list) {
    const Result<Json> reply = Call("records.save", {{"list", ListName(list)}});
    return reply ? Status::Ok() : reply.Error();
}

RecordsConfiguration::SubscriptionId RemoteRecordsConfiguration::Subscribe(
    ChangeCallback callback) {
    std::lock_guard lock(m_subscribersMutex);
    const SubscriptionId id = m_nextSubscription++;
    m_subscribers.emplace(id, std::make_shared<const ChangeCallback>(std::move(callback)));
    return id;
}

void RemoteRecordsConfiguration::Unsubscribe(SubscriptionId id) {
    std::lock_guard lock(m_subscribersMutex);
    m_subscribers.erase(id);
}

void RemoteRecordsConfiguration::Notify(RecordListKind changed) {
    // Copies the shared pointers under the lock and calls them without it. A callback can then
    // subscribe or unsubscribe without blocking on the mutex, and it stays alive while it runs
    // even if it removes itself.
    std::vector<std::shared_ptr<const ChangeCallback>> callbacks;
    {
        std::lock_guard lock(m_subscribersMutex);
        for (const auto& [id, callback] : m_subscribers) {
            callbacks.push_back(callback);
        }
    }
    for (const auto& callback : callbacks) {
        if (*callback) {
            (*callback)(changed);
        }
    }
}

// Meant to be called repeatedly. The first answer only sets the starting point, as there is
// nothing yet to compare it with; later ones notify when the number differs, lower ones included.
// A failed request leaves the stored number alone, so a change in the meantime is still noticed by
// the next check that succeeds.
void RemoteRecordsConfiguration::CheckForChanges() {
    const Result<Json> reply = Call("records.generation");
    if (!reply) {
        return;
    }
    const std::optional<std::uint64_t> generation = Unsigned(*reply, "generation");
    if (!generation) {
        Failed(Malformed("records.generation"));
        return;
    }
    bool moved = false;
    {
        std::lock_guard lock(m_generationMutex);
        // Compared before the new number is stored, or the two would always be equal.
        moved = m_generation.has_value() && *m_generation != *generation;
        m_generation = generation;
    }
    if (moved) {
        // The number tells that something changed but not in which list, so each of the four is
        // announced.
        for (const RecordListKind list : {RecordListKind::Filters, RecordListKind::Monitors,
                                          RecordListKind::LogFormats, RecordListKind::LogFields}) {
            Notify(list);
        }
    }
}

// ---------------------------------------------------------------- filters and monitors

std::vector<RuleActivity> RemoteFilterActivity::RuleCounts() const {
    Result<std::vector<RuleActivity>> counts =
        Values<RuleActivity>(Call("filters.counts"), "counts");
    if (!counts) {
        Failed(counts.Message());
        return {};
    }
    return std::move(*counts);
}

// Returns nothing, so a failure shows only in LastError, where Call has put it.
void RemoteFilterActivity::ResetRuleCounts() {
    (void)Call("filters.reset");
}

MessageSimulation RemoteFilterActivity::Simulate(std::string_view datagram,
                                                 std::string_view peer) const {
    // Datagram and peer are arbitrary bytes, while a JSON string must be valid UTF-8, so they go
    // through BytesToJson.
    const Result<Json> reply = Call(
        "filters.simulate", {{"datagram", BytesToJson(datagram)}, {"peer", BytesToJson(peer)}});
    MessageSimulation simulation;
    if (!reply) {
        return simulation;
    }
    if (Status read = FromMessage(*reply, simulation); !read) {
        Failed(read.Message());
        // Returns a new value, since the failed read may have filled part of simulation.
        return MessageSimulation{};
    }
    return simulation;
}

std::vector<RecentSender> RemoteFilterActivity::RecentSenders(std::size_t limit) const {
    // Larger limits are cut down to kMaxRecentSenders before the request is sent.
    const std::size_t asked = std::min(limit, kMaxRecentSenders);
    Result<std::vector<RecentSender>> senders =
        Values<RecentSender>(Call("filters.senders", {{"limit", asked}}), "senders");
    if (!senders) {
        Failed(senders.Message());
        return {};
    }
    return std::move(*senders);
}

std::vector<MonitorActivityEntry> RemoteMonitorActivity::Activity() const {
    Result<std::vector<MonitorActivityEntry>> activity =
        Values<MonitorActivityEntry>(Call("monitors.activity"), "activity");
    if (!activity) {
        Failed(activity.Message());
        return {};
    }
    return std::move(*activity);
}

// An empty text is returned for each failure on the way: a record that cannot be sent, a failed
// request or a malformed answer. LastError has the reason, so a caller that must be sure looks
// there as well.
std::string RemoteMonitorActivity::Problem(int index, const core::TMonitorRecord& record) const {
    Result<Json> object = RecordToJson(record);
    if (!object) {
        Failed(object.Message());
        return {};
    }
    const Result<Json> reply =
        Call("monitors.problem", {{"index", index}, {"record", std::move(*object)}});
    if (!reply) {
        return {};
    }
    const Json* problem = Member(*reply, "problem");
    if (problem == nullptr || !problem->is_string()) {
        Failed(Malformed("monitors.problem"));
        return {};
    }
    return problem->get<std::string>();
}

// ---------------------------------------------------------------- databases and lines

std::vector<std::string> RemoteDatabaseTools::DataSources() {
    Result<std::vector<std::string>> sources =
        Texts(Call("databases.sources"), "databases.sources", "sources");
    if (!sources) {
        Failed(sources.Message());
        return {};
    }
    return std::move(*sources);
}

Result<std::vector<std::string>> RemoteDatabaseTools::Tables(const DatabaseLogin& login) {
    Result<std::vector<std::string>> tables = Texts(
        Call("databases.tables", {{"login", ToMessage(login)}}), "databases.tables", "tables");
    // Unlike DataSources, this can return the error itself. It is recorded as well because Texts
    // may reject an answer that Call had counted as a success.
    if (!tables) {
        Failed(tables.Message());
    }
    return tables;
}

Result<std::vector<std::string>> RemoteDatabaseTools::Columns(const DatabaseLogin& login,
                                                              const std::string& table) {
    Result<std::vector<std::string>> columns =
        Texts(Call("databases.columns", {{"login", ToMessage(login)}, {"table", table}}),
              "databases.columns", "columns");
    if (!columns) {
        Failed(columns.Message());
    }
    return columns;
}

Status RemoteDatabaseTools::TryConnection(const DatabaseLogin& login) {
    const Result<Json> reply = Call("databases.try", {{"login", ToMessage(login)}});
    // The answer's contents are not looked at; that the request succeeded is the result.
    return reply ? Status::Ok() : reply.Error();
}

DatabaseTestReport RemoteDatabaseTools::RunTest(int databaseType, const DatabaseLogin& login,
                                                const DatabaseTestProgress& progress) {
    Result<std::vector<DatabaseTestReport>> reports = Values<DatabaseTestReport>(
        Call("databases.test", {{"type", databaseType}, {"login", ToMessage(login)}}), "reports");
    // A successful run has at least its final report, so an empty list counts as malformed. The
    // failure goes to progress as well as to the caller, so a display that only follows progress
    // still shows it.
    if (!reports || reports->empty()) {
        DatabaseTestReport failed;
        failed.Status = reports ? Malformed("databases.test") : reports.Message();
        Failed(failed.Status);
        if (progress) {
            progress(failed);
        }
        return failed;
    }
    // The last one is the result; the ones before it are the run's progress.
    for (std::size_t i = 0; i + 1 < reports->size(); ++i) {
        if (progress) {
            progress((*reports)[i]);
        }
    }
    return reports->back();
}

Result<std::vector<std::string>> RemoteLogLinePreview::CutLine(std::int32_t formatNumber,
                                                               std::string_view line) {
    const Result<Json> reply =
        Call("preview.cut", {{"format", formatNumber}, {"line", BytesToJson(line)}});
    if (!reply) {
        return reply.Error();
    }
    const Json* values = Member(*reply, "values");
    if (values == nullptr || !values->is_array()) {
        Failed(Malformed("preview.cut"));
        return Status::Error(Malformed("preview.cut"));
    }
    std::vector<std::string> out;
    for (const Json& value : *values) {
        std::string bytes;
        // The pieces of a line are bytes like the line itself and are decoded with a size limit.
        // One that cannot be decoded fails the whole cut, because leaving it out would shift the
        // later values to the wrong fields.
        if (!BytesFromJson(value, kMaxControlFrameBytes, bytes)) {
            Failed(Malformed("preview.cut"));
            return Status::Error(Malformed("preview.cut"));
        }
        out.push_back(std::move(bytes));
    }
    return out;
}

}  // namespace corvane::runtime
