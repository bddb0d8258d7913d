// The one way to read and change the record lists (filter rules, monitors, log formats and their
// fields) from outside the program's threads: the editors use it, and a remote front end can
// offer the same over a socket. Only values cross it: records by copy, list indexes, results.
//
// The index of a record is its entry's place in its list; deleting leaves an empty entry, so
// the other records keep their indexes. Every change is in force for the next message or line
// when the call returns. A record file is written only by Save.
//
// Change notifications: a subscriber is told which list changed, once per successful change,
// on the thread that made the change, after the change and with no lock held. A callback may
// read through the interface and may unsubscribe itself; it must not throw.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Diagnostics.h"
#include "core/RecordLists.h"
#include "core/Records.h"
#include "platform/Status.h"

namespace corvane::runtime {

enum class RecordListKind {
    Filters,
    Monitors,
    LogFormats,
    LogFields,
};

// A record and the index of its entry.
template <class R>
struct IndexedRecord {
    int Index;
    R Record;
};

class RecordsConfiguration {
  public:
    using ChangeCallback = std::function<void(RecordListKind changed)>;
    using SubscriptionId = std::uint64_t;

    virtual ~RecordsConfiguration() = default;

    // Every record of the list in index order; empty entries are left out.
    virtual Result<std::vector<IndexedRecord<core::TFilterRecord>>> Filters() const = 0;
    virtual Result<std::vector<IndexedRecord<core::TMonitorRecord>>> Monitors() const = 0;
    virtual Result<std::vector<IndexedRecord<core::TLogFormatRecord>>> LogFormats() const = 0;
    virtual Result<std::vector<IndexedRecord<core::TLogFieldRecord>>> LogFields() const = 0;

    // The record at index; an error for an empty entry or an index outside the list.
    virtual Result<core::TFilterRecord> Filter(int index) const = 0;
    virtual Result<core::TMonitorRecord> Monitor(int index) const = 0;
    virtual Result<core::TLogFormatRecord> LogFormat(int index) const = 0;
    virtual Result<core::TLogFieldRecord> LogField(int index) const = 0;

    // Adds the record at the lowest empty index (or a new last one) and returns that index.
    // A filter rule or monitor gets a connection slot of its own; the ConnSlot of the value is
    // ignored, here and in Set.
    virtual Result<int> Add(const core::TFilterRecord& record) = 0;
    virtual Result<int> Add(const core::TMonitorRecord& record) = 0;
    virtual Result<int> Add(const core::TLogFormatRecord& record) = 0;
    virtual Result<int> Add(const core::TLogFieldRecord& record) = 0;

    // Overwrites the record at index in place. A filter rule's database connection is closed
    // first, so that its next database action connects with the new details. A monitor stays
    // the same record: the thread that serves it keeps running and reads the new values.
    virtual Status Set(int index, const core::TFilterRecord& record) = 0;
    virtual Status Set(int index, const core::TMonitorRecord& record) = 0;
    virtual Status Set(int index, const core::TLogFormatRecord& record) = 0;
    virtual Status Set(int index, const core::TLogFieldRecord& record) = 0;

    // Deletes the record at index. A filter rule or monitor releases its slot (closing its
    // connection); a log format takes every log field of its number with it.
    virtual Status Delete(RecordListKind list, int index) = 0;
    // Exchanges the contents of two records of a list (moving a rule up or down).
    virtual Status Exchange(RecordListKind list, int first, int second) = 0;
    // Writes the list's record file: FILTERS.DAT, MONITOR.DAT, or FORMATS.DAT with FIELDS.DAT
    // for either of the log format lists. On failure the old file stays as it was.
    virtual Status Save(RecordListKind list) = 0;

    virtual SubscriptionId Subscribe(ChangeCallback callback) = 0;
    // An unknown id does nothing.
    virtual void Unsubscribe(SubscriptionId id) = 0;
};

// What a change needs from other subsystems; the runtime wires them, each may be empty.
struct RecordsConfigurationHooks {
    // Closes the connection of a connection slot; the slot stays assigned to its rule.
    std::function<void(int slot)> CloseSlotConnection;
    // A monitor was added, changed or deleted: the monitor threads may look for work now
    // instead of at their next cycle.
    std::function<void()> WakeMonitors;
};

// The configuration of this process: the shared record lists and the record files in DataDir.
// Refused, with a message and nothing changed: an index without a record, a text whose length
// byte exceeds its field, and a text holding a NUL byte (the system would end a name or path
// there, and no editor can type one).
class LocalRecordsConfiguration final : public RecordsConfiguration {
  public:
    // dataDir with its trailing "/"; records and diagnostics outlive this object.
    LocalRecordsConfiguration(core::SharedRecords& records, std::string dataDir,
                              core::Diagnostics& diagnostics, RecordsConfigurationHooks hooks = {});

    Result<std::vector<IndexedRecord<core::TFilterRecord>>> Filters() const override;
    Result<std::vector<IndexedRecord<core::TMonitorRecord>>> Monitors() const override;
    Result<std::vector<IndexedRecord<core::TLogFormatRecord>>> LogFormats() const override;
    Result<std::vector<IndexedRecord<core::TLogFieldRecord>>> LogFields() const override;

    Result<core::TFilterRecord> Filter(int index) const override;
    Result<core::TMonitorRecord> Monitor(int index) const override;
    Result<core::TLogFormatRecord> LogFormat(int index) const override;
    Result<core::TLogFieldRecord> LogField(int index) const override;

    Result<int> Add(const core::TFilterRecord& record) override;
    Result<int> Add(const core::TMonitorRecord& record) override;
    Result<int> Add(const core::TLogFormatRecord& record) override;
    Result<int> Add(const core::TLogFieldRecord& record) override;

    Status Set(int index, const core::TFilterRecord& record) override;
    Status Set(int index, const core::TMonitorRecord& record) override;
    Status Set(int index, const core::TLogFormatRecord& record) override;
    Status Set(int index, const core::TLogFieldRecord& record) override;

    Status Delete(RecordListKind list, int index) override;
    Status Exchange(RecordListKind list, int first, int second) override;
    Status Save(RecordListKind list) override;

    SubscriptionId Subscribe(ChangeCallback callback) override;
    void Unsubscribe(SubscriptionId id) override;

    // Tells the subscribers that every list changed (a reload replaced them).
    void ListsReplaced();

  private:
    void Notify(RecordListKind changed);
    void MonitorsChanged();

    core::SharedRecords& m_records;
    const std::string m_dataDir;
    core::Diagnostics& m_diagnostics;
    const RecordsConfigurationHooks m_hooks;

    std::mutex m_subscribersMutex;  // guards the two members below
    // Shared, so that a notification calls a copy taken under the lock without holding it.
    std::map<SubscriptionId, std::shared_ptr<const ChangeCallback>> m_subscribers;
    SubscriptionId m_nextSubscription = 1;
};

}  // namespace corvane::runtime
