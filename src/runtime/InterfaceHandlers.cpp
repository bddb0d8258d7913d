/*
 * Builds the table of named requests through which the editors' interfaces are reached as JSON. A
 * handler reads and checks its fields with the small readers at the top, calls one interface and
 * turns the value it gets into a JSON object; the first failure becomes the error of the answer.
 * Requests about records choose the record type at run time from the list's name. Those that
 * change a list also report a change counter, shared by the handlers and fed by a subscription to
 * the configuration. The handlers hold plain pointers to the interfaces, which therefore must
 * outlive them.
 */
#include "runtime/InterfaceHandlers.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/Records.h"
#include "runtime/InterfaceMessages.h"
#include "runtime/RulesText.h"

namespace corvane::runtime {
namespace {

using Json = nlohmann::json;

// Above any list's length (a list index is at most 65535).
constexpr std::int64_t kMaxRecordIndex = 65535;

// Reads a required whole number with both bounds inclusive. A missing key, a text or a fraction
// such as 2.0 is an error; there are no defaults.
Result<std::int64_t> Integer(const Json& request, const char* key, std::int64_t min,
                             std::int64_t max) {
    const auto found = request.find(key);
    if (found == request.end() || !found->is_number_integer()) {
        return Status::Error(std::string("The request needs a whole number \"") + key + "\"");
    }
    // The JSON library stores large positive numbers as unsigned. Without this test
    // 9223372036854775808 would turn negative in the conversion to int64 and could be compared
    // wrongly with the bounds.
    const bool tooLarge = found->is_number_unsigned() &&
                          found->get<std::uint64_t>() >
                              static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (tooLarge || found->get<std::int64_t>() < min || found->get<std::int64_t>() > max) {
        // The number is quoted with dump, so the message shows what the client sent even where it
        // does not fit in 64 signed bits.
        return Status::Error(std::string("\"") + key + "\" is " + found->dump() +
                             ", outside its range from " + std::to_string(min) + " to " +
                             std::to_string(max));
    }
    return found->get<std::int64_t>();
}

// The bound makes the cast to int lossless. Whether the list really has a record at that index is
// not checked here, so callers still have to handle the configuration's error.
Result<int> Index(const Json& request, const char* key) {
    Result<std::int64_t> index = Integer(request, key, 0, kMaxRecordIndex);
    if (!index) {
        return index.Error();
    }
    return static_cast<int>(*index);
}

// A missing field, a value that is not a text and an unknown name all end in the same message,
// which names the accepted lists.
Result<RecordListKind> List(const Json& request) {
    const auto found = request.find("list");
    if (found != request.end() && found->is_string()) {
        if (const auto kind = ListFromName(found->get_ref<const std::string&>())) {
            return *kind;
        }
    }
    return Status::Error(
        "The request needs a \"list\": \"filters\", \"monitors\", \"logFormats\" or "
        "\"logFields\"");
}

// For content that need not be valid UTF-8, such as a datagram: a client can send it as byte
// numbers where a JSON text could not carry it. An absent field is an error.
Result<std::string> Bytes(const Json& request, const char* key, std::size_t maxBytes) {
    std::string bytes;
    const auto found = request.find(key);
    if (found == request.end() || !BytesFromJson(*found, maxBytes, bytes)) {
        return Status::Error(std::string("The request needs \"") + key +
                             "\": a text or a list of byte numbers of at most " +
                             std::to_string(maxBytes) + " bytes");
    }
    return bytes;
}

Result<std::string> Name(const Json& request, const char* key) {
    const auto found = request.find(key);
    // The order matters: the iterator must be valid before it is used, and get_ref throws on a
    // value that is not a text. The length is counted in bytes, so a name with multibyte
    // characters reaches the limit with fewer characters.
    if (found == request.end() || !found->is_string() ||
        found->get_ref<const std::string&>().size() > kMaxInterfaceName ||
        found->get_ref<const std::string&>().find('\0') != std::string::npos) {
        return Status::Error(std::string("The request needs \"") + key + "\": a text of at most " +
                             std::to_string(kMaxInterfaceName) + " bytes without NUL");
    }
    return found->get<std::string>();
}

Result<DatabaseLogin> Login(const Json& request) {
    const auto found = request.find("login");
    if (found == request.end()) {
        return Status::Error("The request needs a \"login\"");
    }
    DatabaseLogin login;
    // The reader's own message is passed on, so the client learns what was wrong inside the login.
    if (Status read = FromMessage(*found, login); !read) {
        return read;
    }
    return login;
}

template <class R>
Result<R> Record(const Json& request, int index) {
    const auto found = request.find("record");
    if (found == request.end()) {
        return Status::Error("The request needs a \"record\"");
    }
    R record{};
    // The index goes to the reader along with the JSON; a record that is yet to be added is read
    // with -1. A failed read returns no partly filled record.
    if (Status read = RecordFromJson(*found, index, record); !read) {
        return read;
    }
    return record;
}

Result<Json> Names(const char* key, const Result<std::vector<std::string>>& names) {
    if (!names) {
        return names.Error();
    }
    return Json{{key, *names}};
}

// Calls f with a value of the record type of the list.
template <class F>
Result<Json> ForList(RecordListKind list, F&& f) {
    // The value passed to f is only a tag for its type. The callers' generic lambdas take it by
    // value, so decltype(tag) is the plain record type and the code for each list is chosen at
    // compile time.
    switch (list) {
        case RecordListKind::Filters:
            return f(core::TFilterRecord{});
        case RecordListKind::Monitors:
            return f(core::TMonitorRecord{});
        case RecordListKind::LogFormats:
            return f(core::TLogFormatRecord{});
        case RecordListKind::LogFields:
            return f(core::TLogFieldRecord{});
    }
    // Reached only by a value outside the four enumerators.
    return Status::Error("Unknown list");
}

template <class R>
Result<std::vector<IndexedRecord<R>>> ListOf(const RecordsConfiguration& configuration) {
    // Picks the getter at compile time, so just the branch for R is instantiated and its return
    // type fits. The last branch takes whatever type is left; a fifth list would need a branch
    // here, in RecordAt and in ForList.
    if constexpr (std::is_same_v<R, core::TFilterRecord>) {
        return configuration.Filters();
    } else if constexpr (std::is_same_v<R, core::TMonitorRecord>) {
        return configuration.Monitors();
    } else if constexpr (std::is_same_v<R, core::TLogFormatRecord>) {
        return configuration.LogFormats();
    } else {
        return configuration.LogFields();
    }
}

template <class R>
Result<R> RecordAt(const RecordsConfiguration& configuration, int index) {
    if constexpr (std::is_same_v<R, core::TFilterRecord>) {
        return configuration.Filter(index);
    } else if constexpr (std::is_same_v<R, core::TMonitorRecord>) {
        return configuration.Monitor(index);
    } else if constexpr (std::is_same_v<R, core::TLogFormatRecord>) {
        return configuration.LogFormat(index);
    } else {
        return configuration.LogField(index);
    }
}

// The count of changes to the lists; the subscription ends with the last copy of the handlers.
class Generation {
  public:
    // The counter starts at 0 with each set of handlers, so a value is comparable only with others
    // from the same set. The list's kind is ignored: a change to any list moves the one counter.
    explicit Generation(RecordsConfiguration& configuration)
        : m_configuration(configuration), m_value(std::make_shared<std::atomic<std::uint64_t>>(0)) {
        // The callback holds the counter itself: a notification may still be under way on
        // another thread when this object goes.
        m_subscription = configuration.Subscribe(
            [value = m_value](RecordListKind) { value->fetch_add(1, std::memory_order_relaxed); });
    }
    ~Generation() { m_configuration.Unsubscribe(m_subscription); }
    Generation(const Generation&) = delete;
    Generation& operator=(const Generation&) = delete;

    // Relaxed order is enough, because the counter announces no other data; readers only compare
    // its values.
    std::uint64_t Value() const { return m_value->load(std::memory_order_relaxed); }

    // A change's reply: its own fields and the generation before and after it.
    template <class F>
    Result<Json> Change(F&& change) {
        // Read before the change, so that a client can compare it with the value it last saw: if
        // that was 7 and the reply says previous 7 and generation 8, one change was counted and
        // none was missed before it. A larger step means that other notifications arrived
        // meanwhile. A failed change returns its error without these fields.
        const std::uint64_t previous = Value();
        Result<Json> reply = change();
        if (!reply) {
            return reply;
        }
        (*reply)["previous"] = previous;
        (*reply)["generation"] = Value();
        return reply;
    }

  private:
    RecordsConfiguration& m_configuration;
    std::shared_ptr<std::atomic<std::uint64_t>> m_value;
    RecordsConfiguration::SubscriptionId m_subscription = 0;
};

// Success becomes an empty object, not null, so a reply always has a place for the fields that
// Change adds.
Result<Json> Done(const Status& status) {
    if (!status) {
        return status;
    }
    return Json::object();
}

void AddRecordHandlers(ControlHandlers& handlers, RecordsConfiguration& configuration) {
    // Shared, because handlers are copyable functions while Generation is not. The last handler to
    // go ends the subscription, so the configuration must still exist then.
    auto generation = std::make_shared<Generation>(configuration);
    RecordsConfiguration* c = &configuration;

    handlers["records.generation"] = [generation](const Json&) -> Result<Json> {
        return Json{{"generation", generation->Value()}};
    };
    handlers["records.list"] = [c](const Json& request) -> Result<Json> {
        const Result<RecordListKind> list = List(request);
        if (!list) {
            return list.Error();
        }
        return ForList(*list, [c](auto tag) -> Result<Json> {
            using R = decltype(tag);
            const Result<std::vector<IndexedRecord<R>>> records = ListOf<R>(*c);
            if (!records) {
                return records.Error();
            }
            Json out = Json::array();
            for (const IndexedRecord<R>& entry : *records) {
                // One record that cannot be written as JSON fails the whole request; a shortened
                // list could be taken for the complete one.
                Result<Json> record = RecordToJson(entry.Record);
                if (!record) {
                    return record.Error();
                }
                // The index is sent with the record, so a client need not derive it from the
                // position in the array.
                out.push_back({{"index", entry.Index}, {"record", std::move(*record)}});
            }
            return Json{{"records", std::move(out)}};
        });
    };
    handlers["records.get"] = [c](const Json& request) -> Result<Json> {
        const Result<RecordListKind> list = List(request);
        const Result<int> index = Index(request, "index");
        // Both fields are read before either is tested; if both are wrong, the list's error is the
        // one reported.
        if (!list || !index) {
            return !list ? list.Error() : index.Error();
        }
        return ForList(*list, [c, index = *index](auto tag) -> Result<Json> {
            using R = decltype(tag);
            const Result<R> record = RecordAt<R>(*c, index);
            if (!record) {
                return record.Error();
            }
            Result<Json> object = RecordToJson(*record);
            if (!object) {
                return object.Error();
            }
            return Json{{"record", std::move(*object)}};
        });
    };
    handlers["records.add"] = [c, generation](const Json& request) -> Result<Json> {
        const Result<RecordListKind> list = List(request);
        if (!list) {
            return list.Error();
        }
        return ForList(*list, [&](auto tag) -> Result<Json> {
            using R = decltype(tag);
            // A new record has no index yet, hence -1. The configuration assigns one, and the
            // reply carries it.
            const Result<R> record = Record<R>(request, -1);
            if (!record) {
                return record.Error();
            }
            // The record is read outside Change, so a malformed request never reaches the
            // configuration.
            return generation->Change([&]() -> Result<Json> {
                const Result<int> index = c->Add(*record);
                if (!index) {
                    return index.Error();
                }
                return Json{{"index", *index}};
            });
        });
    };
    handlers["records.set"] = [c, generation](const Json& request) -> Result<Json> {
        const Result<RecordListKind> list = List(request);
        const Result<int> index = Index(request, "index");
        if (!list || !index) {
            return !list ? list.Error() : index.Error();
        }
        return ForList(*list, [&](auto tag) -> Result<Json> {
            using R = decltype(tag);
            // The request carries the record to store as a whole; nothing here merges it with the
            // one already at the index.
            const Result<R> record = Record<R>(request, *index);
            if (!record) {
                return record.Error();
            }
            return generation->Change([&] { return Done(c->Set(*index, *record)); });
        });
    };
    handlers["records.delete"] = [c, generation](const Json& request) -> Result<Json> {
        const Result<RecordListKind> list = List(request);
        const Result<int> index = Index(request, "index");
        if (!list || !index) {
            return !list ? list.Error() : index.Error();
        }
        // Delete takes the list's kind itself, so no record type has to be chosen through ForList.
        return generation->Change([&] { return Done(c->Delete(*list, *index)); });
    };
    handlers["records.exchange"] = [c, generation](const Json& request) -> Result<Json> {
        const Result<RecordListKind> list = List(request);
        const Result<int> first = Index(request, "first");
        const Result<int> second = Index(request, "second");
        // Errors are reported in the order list, first, second. Equal indexes are not singled out
        // here and go to the configuration as they are.
        if (!list || !first || !second) {
            return !list ? list.Error() : !first ? first.Error() : second.Error();
        }
        return generation->Change([&] { return Done(c->Exchange(*list, *first, *second)); });
    };
    handlers["records.save"] = [c](const Json& request) -> Result<Json> {
        const Result<RecordListKind> list = List(request);
        if (!list) {
            return list.Error();
        }
        // Not wrapped in Change, so unlike the replies to edits this one has no generation fields.
        return Done(c->Save(*list));
    };
}

void AddActivityHandlers(ControlHandlers& handlers, FilterActivity& filters,
                         MonitorActivity& monitors, LogLinePreview& preview) {
    FilterActivity* f = &filters;
    MonitorActivity* m = &monitors;
    LogLinePreview* p = &preview;
    // The pointers are captured by value; capturing the local variables by reference would leave
    // the handlers with dangling references once this function returns.
    handlers["filters.counts"] = [f](const Json&) -> Result<Json> {
        Json counts = Json::array();
        for (const RuleActivity& activity : f->RuleCounts()) {
            counts.push_back(ToMessage(activity));
        }
        return Json{{"counts", std::move(counts)}};
    };
    handlers["filters.reset"] = [f](const Json&) -> Result<Json> {
        f->ResetRuleCounts();
        return Json::object();
    };
    handlers["filters.simulate"] = [f](const Json& request) -> Result<Json> {
        // Both are read as bytes with different limits: the datagram may be as long as
        // kMaxInterfaceBytes, the peer only as long as a name.
        const Result<std::string> datagram = Bytes(request, "datagram", kMaxInterfaceBytes);
        const Result<std::string> peer = Bytes(request, "peer", kMaxInterfaceName);
        if (!datagram || !peer) {
            return !datagram ? datagram.Error() : peer.Error();
        }
        return ToMessage(f->Simulate(*datagram, *peer));
    };
    handlers["filters.senders"] = [f](const Json& request) -> Result<Json> {
        // The limit is required, and 0 is allowed. The lower bound also keeps a negative number
        // from becoming a huge size_t in the cast below.
        const Result<std::int64_t> limit =
            Integer(request, "limit", 0, static_cast<std::int64_t>(kMaxRecentSenders));
        if (!limit) {
            return limit.Error();
        }
        Json senders = Json::array();
        for (const RecentSender& sender : f->RecentSenders(static_cast<std::size_t>(*limit))) {
            senders.push_back(ToMessage(sender));
        }
        return Json{{"senders", std::move(senders)}};
    };
    handlers["monitors.activity"] = [m](const Json&) -> Result<Json> {
        Json activity = Json::array();
        for (const MonitorActivityEntry& entry : m->Activity()) {
            activity.push_back(ToMessage(entry));
        }
        return Json{{"activity", std::move(activity)}};
    };
    handlers["monitors.problem"] = [m](const Json& request) -> Result<Json> {
        const Result<int> index = Index(request, "index");
        if (!index) {
            return index.Error();
        }
        // The record comes from the request, not from the list, so an editor can have a monitor
        // checked before storing it. The index is needed as well and cannot be negative.
        const Result<core::TMonitorRecord> record = Record<core::TMonitorRecord>(request, *index);
        if (!record) {
            return record.Error();
        }
        // What Problem returns is a field of a successful reply; the error path is kept for
        // requests that could not be read.
        return Json{{"problem", m->Problem(*index, *record)}};
    };
    handlers["preview.cut"] = [p](const Json& request) -> Result<Json> {
        // Allows the full int32 range, negative numbers included, so the cast below loses nothing
        // and CutLine decides which formats exist.
        const Result<std::int64_t> format =
            Integer(request, "format", std::numeric_limits<std::int32_t>::min(),
                    std::numeric_limits<std::int32_t>::max());
        const Result<std::string> line = Bytes(request, "line", kMaxInterfaceBytes);
        if (!format || !line) {
            return !format ? format.Error() : line.Error();
        }
        const Result<std::vector<std::string>> values =
            p->CutLine(static_cast<std::int32_t>(*format), *line);
        if (!values) {
            return values.Error();
        }
        Json out = Json::array();
        for (const std::string& value : *values) {
            // The line may hold bytes that are not UTF-8, and so may the values cut from it. As
            // plain JSON texts those would make the library throw when the reply is written out.
            out.push_back(BytesToJson(value));
        }
        return Json{{"values", std::move(out)}};
    };
}

void AddDatabaseHandlers(ControlHandlers& handlers, DatabaseTools& databases) {
    DatabaseTools* d = &databases;
    handlers["databases.sources"] = [d](const Json&) -> Result<Json> {
        return Json{{"sources", d->DataSources()}};
    };
    handlers["databases.tables"] = [d](const Json& request) -> Result<Json> {
        const Result<DatabaseLogin> login = Login(request);
        if (!login) {
            return login.Error();
        }
        // Names passes on the error text or wraps the list under the given key; an empty list is a
        // valid answer.
        return Names("tables", d->Tables(*login));
    };
    handlers["databases.columns"] = [d](const Json& request) -> Result<Json> {
        const Result<DatabaseLogin> login = Login(request);
        const Result<std::string> table = Name(request, "table");
        if (!login || !table) {
            return !login ? login.Error() : table.Error();
        }
        return Names("columns", d->Columns(*login, *table));
    };
    handlers["databases.try"] = [d](const Json& request) -> Result<Json> {
        const Result<DatabaseLogin> login = Login(request);
        if (!login) {
            return login.Error();
        }
        return Done(d->TryConnection(*login));
    };
    handlers["databases.test"] = [d](const Json& request) -> Result<Json> {
        // The type must be an index into the table of database type names, so the highest value
        // accepted is its size minus 1.
        const Result<std::int64_t> type =
            Integer(request, "type", 0, static_cast<std::int64_t>(core::kDBTypeNames.size()) - 1);
        const Result<DatabaseLogin> login = Login(request);
        if (!type || !login) {
            return !type ? type.Error() : login.Error();
        }
        Json reports = Json::array();
        // RunTest calls this on the calling thread before it returns, which is why capturing the
        // local array by reference works. The client gets the reports together, in order, once the
        // test is over.
        const DatabaseTestReport last = d->RunTest(
            static_cast<int>(*type), *login,
            [&reports](const DatabaseTestReport& r) { reports.push_back(ToMessage(r)); });
        // Repeats the final state, so the array has an entry even if no progress was told. A
        // complete run of LocalDatabaseTools tells progress 9 times and so gives 10 reports. A
        // failed test also arrives this way, as a report with a failed step and not as an error.
        reports.push_back(ToMessage(last));
        return Json{{"reports", std::move(reports)}};
    };
}

}  // namespace

// The names are distinct across the three groups, so the order of these calls does not matter;
// with a repeated name the later assignment would silently replace the earlier handler.
ControlHandlers InterfaceControlHandlers(RecordsConfiguration& configuration,
                                         FilterActivity& filters, MonitorActivity& monitors,
                                         DatabaseTools& databases, LogLinePreview& preview) {
    ControlHandlers handlers;
    AddRecordHandlers(handlers, configuration);
    AddActivityHandlers(handlers, filters, monitors, preview);
    AddDatabaseHandlers(handlers, databases);
    return handlers;
}

}  // namespace corvane::runtime
