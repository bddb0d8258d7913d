// The in-memory lists of filter rules, monitors, log formats and log fields, the connection
// slot table, and the context object that owns them all.
//
// A list is a growable array of entries, each empty or owning one record; the position is the
// record's index. The main thread alone adds, deletes and changes records. The receiver reads
// FilterList through its published snapshot (FilterList::Snapshot). Monitor threads read
// MonitorList, LogFormatList and LogFieldList holding the list's lock for a pass:
// `auto guard = list.Lock();`
// then `guard.At(i)` reads a record in place. Every public method of a list takes its lock, so
// a thread that holds a guard must not call the list's methods (the lock is not recursive).
//
// Monitor records are held by std::shared_ptr. A monitor thread takes a copy of its record's
// pointer under the MonitorList lock (MonitorList::Share) and keeps it for its whole life, so
// deleting the monitor in the editor never destroys a record a running thread still uses. The
// thread reads and changes the record only under the MonitorList lock (MonitorList::Update,
// or a guard), because the editor changes it in place under that lock.
//
// Lock order, where two meet: FilterList or MonitorList before ConnectionSlots; LogFormatList
// before LogFieldList. The slot close hook runs with no list's lock and no slot table lock held.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/Records.h"

namespace corvane::core {

// What a slot holds once its rule used the database; the database layer derives from it.
class SlotConnection {
  public:
    virtual ~SlotConnection() = default;
};

// Slots 0 to 255 (ConnSlot is one byte). A slot is free or assigned to one filter rule or
// monitor, and an assigned slot may hold one connection. All methods are thread-safe.
class ConnectionSlots {
  public:
    static constexpr int kMaxSlots = 256;
    // Closes a connection that a released slot held; set by the database layer.
    using CloseHook = std::function<void(int slot, SlotConnection& connection)>;

    // False when out of memory; the previous hook then stays.
    bool SetCloseHook(CloseHook hook);

    // The lowest free slot, now assigned and without a connection; -1 when all 256 are in use.
    int AllocateConnectionSlot();
    // Closes the slot's connection through the hook if it holds one, then frees the slot.
    // A slot number that is not assigned does nothing.
    void ReleaseConnectionSlot(int slot);

    bool IsAssigned(int slot) const;
    int AssignedCount() const;
    // Length of the table: one more than the highest slot ever assigned.
    int Count() const;

    // The slot's connection, or nullptr. The pointer keeps the connection alive after a release.
    std::shared_ptr<SlotConnection> Connection(int slot) const;
    // Puts a connection into an assigned slot; false (and nothing stored) for a free slot.
    bool SetConnection(int slot, std::shared_ptr<SlotConnection> connection);
    // Removes the slot's connection and hands it to the caller; the slot stays assigned.
    std::shared_ptr<SlotConnection> TakeConnection(int slot);
    // As TakeConnection, but only while the slot still holds `expected` (a user that found its
    // connection broken takes it out without taking a newer one).
    std::shared_ptr<SlotConnection> TakeConnectionIf(int slot, const SlotConnection* expected);

  private:
    struct Slot {
        bool assigned = false;
        std::shared_ptr<SlotConnection> connection;
    };
    mutable std::mutex m_mutex;
    std::vector<Slot> m_slots;
    // Shared, so that a release takes the hook without an allocation that could fail.
    std::shared_ptr<const CloseHook> m_closeHook;
};

// What the four lists share: the entries, the lock, the guard and the index-based operations.
// Holder is std::unique_ptr<R>, or std::shared_ptr<R> where a record must outlive its entry.
template <class R, class Holder = std::unique_ptr<R>>
class RecordList {
  public:
    using Record = R;

    // Holds the list's lock while it lives; record pointers it gives are valid until then.
    template <bool Mutable>
    class BasicGuard {
      public:
        using ListRef = std::conditional_t<Mutable, RecordList&, const RecordList&>;
        explicit BasicGuard(ListRef list) : m_list(list), m_lock(list.m_mutex) {}
        // A guard that could change records counts as a change (the lock is still held here).
        ~BasicGuard() {
            if constexpr (Mutable) {
                m_list.ChangedLocked();
            }
        }
        BasicGuard(const BasicGuard&) = delete;
        BasicGuard& operator=(const BasicGuard&) = delete;

        // Number of entries, empty ones included: one more than the last index.
        int Count() const { return static_cast<int>(m_list.m_entries.size()); }
        // The record at index, or nullptr for an empty entry or an index outside the list.
        const R* At(int index) const { return m_list.EntryAt(index); }
        R* MutableAt(int index) requires Mutable { return m_list.EntryAt(index); }

      private:
        ListRef m_list;
        std::unique_lock<std::mutex> m_lock;
    };
    using Guard = BasicGuard<true>;
    using ConstGuard = BasicGuard<false>;

    RecordList() = default;
    virtual ~RecordList() = default;
    RecordList(const RecordList&) = delete;
    RecordList& operator=(const RecordList&) = delete;

    Guard Lock() { return Guard(*this); }
    ConstGuard Lock() const { return ConstGuard(*this); }
    template <class F>
    decltype(auto) WithLock(F&& f) {
        Guard guard(*this);
        return std::forward<F>(f)(guard);
    }
    template <class F>
    decltype(auto) WithLock(F&& f) const {
        ConstGuard guard(*this);
        return std::forward<F>(f)(guard);
    }

    int Count() const {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(m_entries.size());
    }
    // A copy of the record at index, or nothing for an empty entry or a bad index.
    std::optional<R> Get(int index) const {
        std::lock_guard lock(m_mutex);
        if (const R* record = EntryAt(index)) {
            return *record;
        }
        return std::nullopt;
    }
    // Overwrites the record at index whole. A record's connection slot stays its own: the
    // ConnSlot of the value is ignored. False for an empty entry or a bad index.
    bool Set(int index, const R& value) {
        std::lock_guard lock(m_mutex);
        R* record = EntryAt(index);
        if (record == nullptr) {
            return false;
        }
        if constexpr (requires { record->ConnSlot; }) {
            const std::uint8_t slot = record->ConnSlot;
            *record = value;
            record->ConnSlot = slot;
        } else {
            *record = value;
        }
        ChangedLocked();
        return true;
    }
    // Exchanges the complete contents of two records, ConnSlot included (the filters editor's
    // reorder). False unless both entries hold a record.
    bool Exchange(int first, int second) {
        std::lock_guard lock(m_mutex);
        R* a = EntryAt(first);
        R* b = EntryAt(second);
        if (a == nullptr || b == nullptr) {
            return false;
        }
        std::swap(*a, *b);
        ChangedLocked();
        return true;
    }

    // Drops empty entries at the end of the array; no record changes its index.
    void TrimEmptyTail() {
        std::lock_guard lock(m_mutex);
        while (!m_entries.empty() && !m_entries.back()) {
            m_entries.pop_back();
            --m_emptyCount;
        }
        ChangedLocked();
    }

    // Makes the list hold `records` (index i: records[i], nullopt an empty entry) in one step
    // under the lock, so that a reader sees the old records or the new ones, never a mix (a
    // reload). A record replacing one at the same index is written in place (a shared record
    // stays the same object, as with Set) and keeps its ConnSlot; one at an index that was
    // empty takes the ConnSlot of its value. Returns the ConnSlot of each record that went
    // away, for the caller to release. Throws std::bad_alloc with the list as it was.
    std::vector<std::uint8_t> ReplaceAll(const std::vector<std::optional<R>>& records) {
        std::lock_guard lock(m_mutex);
        std::vector<Holder> added(records.size());
        std::vector<std::uint8_t> gone;
        gone.reserve(m_entries.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (records[i] && (i >= m_entries.size() || !m_entries[i])) {
                added[i] = Holder(new R(*records[i]));
            }
        }
        std::vector<Holder> next(records.size());
        // Nothing below allocates.
        std::size_t empty = 0;
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (added[i]) {
                next[i] = std::move(added[i]);
            } else if (records[i]) {
                next[i] = std::move(m_entries[i]);
                if constexpr (requires { next[i]->ConnSlot; }) {
                    const std::uint8_t slot = next[i]->ConnSlot;
                    *next[i] = *records[i];
                    next[i]->ConnSlot = slot;
                } else {
                    *next[i] = *records[i];
                }
            } else {
                ++empty;
            }
        }
        for (Holder& old : m_entries) {
            if (old) {
                if constexpr (requires { old->ConnSlot; }) {
                    gone.push_back(old->ConnSlot);
                }
            }
        }
        m_entries.swap(next);
        m_emptyCount = empty;
        ChangedLocked();
        return gone;
    }

  protected:
    // Called with the lock held after every change of the entries or of a record in place.
    virtual void ChangedLocked() {}

    R* EntryAt(int index) const {
        if (index < 0 || static_cast<std::size_t>(index) >= m_entries.size()) {
            return nullptr;
        }
        return m_entries[static_cast<std::size_t>(index)].get();
    }

    // Puts the record at the lowest empty index, or at a new last index. Lock held. Throws
    // std::bad_alloc, leaving the list as it was.
    int InsertLocked(Holder record) {
        // Loading adds thousands of records to a list without holes: skip the search then.
        for (std::size_t i = 0; m_emptyCount > 0 && i < m_entries.size(); ++i) {
            if (!m_entries[i]) {
                m_entries[i] = std::move(record);
                --m_emptyCount;
                ChangedLocked();
                return static_cast<int>(i);
            }
        }
        m_entries.push_back(std::move(record));
        ChangedLocked();
        return static_cast<int>(m_entries.size() - 1);
    }

    // Empties the entry and, when it was the last one, shortens the array by exactly one
    // (empty entries then at the end stay). Lock held. Returns the removed holder.
    Holder RemoveLocked(int index) {
        Holder removed;
        if (index < 0 || static_cast<std::size_t>(index) >= m_entries.size()) {
            return removed;
        }
        removed = std::move(m_entries[static_cast<std::size_t>(index)]);
        m_entries[static_cast<std::size_t>(index)] = nullptr;
        if (!removed) {
            return removed;
        }
        if (static_cast<std::size_t>(index) + 1 == m_entries.size()) {
            m_entries.pop_back();
        } else {
            ++m_emptyCount;
        }
        ChangedLocked();
        return removed;
    }

    // Adds a record made by make() that owns a connection slot of its own: its index, or -1
    // (out of memory, or all slots in use) with nothing added and no slot kept.
    template <class Make>
    int InsertWithSlot(ConnectionSlots& slots, Make make) {
        std::lock_guard lock(m_mutex);
        int slot = -1;
        try {
            Holder record = make();
            slot = slots.AllocateConnectionSlot();
            if (slot < 0) {
                return -1;
            }
            record->ConnSlot = static_cast<std::uint8_t>(slot);
            return InsertLocked(std::move(record));
        } catch (const std::bad_alloc&) {
            if (slot >= 0) {
                slots.ReleaseConnectionSlot(slot);
            }
            return -1;
        }
    }
    // Empties the record's entry, then releases its slot (closing its connection). The close
    // may wait for a statement that runs on the connection: it happens outside the list's lock,
    // so that readers of the list never wait for a database. The slot stays assigned until
    // then, so no new record can take it meanwhile.
    void RemoveWithSlot(ConnectionSlots& slots, int index) {
        int slot = -1;
        try {
            std::lock_guard lock(m_mutex);
            const R* record = EntryAt(index);
            if (record == nullptr) {
                return;
            }
            slot = record->ConnSlot;
            RemoveLocked(index);
        } catch (...) {
            // Nothing on this path allocates; only a broken mutex could throw, and the record
            // then stays where it was, as if the delete had not been asked.
            return;
        }
        slots.ReleaseConnectionSlot(slot);
    }

    mutable std::mutex m_mutex;
    std::vector<Holder> m_entries;
    std::size_t m_emptyCount = 0;  // empty entries in m_entries
};

// The rules as they stood after one change: the non-empty entries in index order, each a copy.
struct FilterSnapshot {
    struct Entry {
        int Index;
        TFilterRecord Record;
    };
    std::uint64_t Version = 0;
    std::vector<Entry> Rules;
};

// Besides the locked access of every list, the filter list publishes an immutable snapshot of
// its rules for the filter pass: the pass reads one consistent set and holds no lock while the
// rules' actions write files or rows, so an edit never waits for a slow action.
class FilterList : public RecordList<TFilterRecord> {
  public:
    explicit FilterList(ConnectionSlots& slots) : m_slots(slots) {}

    // A new rule with the defaults and its own connection slot: its index, or -1 (out of
    // memory, or all 256 slots in use) with nothing added.
    int AddFilter();
    // Releases the rule's slot (closing its connection) and destroys the rule.
    void DeleteFilter(int index);

    // Counts the changes; a reader compares it with its snapshot's Version to see whether it
    // needs a new one. One atomic load, no lock.
    std::uint64_t Version() const { return m_version.load(std::memory_order_acquire); }
    // The rules as of the latest change. Built on the first call after a change (a burst of
    // edits or a load costs one copy), under the list's lock for the copy only. Null only when
    // memory ran out.
    std::shared_ptr<const FilterSnapshot> Snapshot() const;

  private:
    void ChangedLocked() override;

    ConnectionSlots& m_slots;
    std::atomic<std::uint64_t> m_version = 1;
    mutable std::shared_ptr<const FilterSnapshot> m_snapshot;  // guarded by the list's lock
};

class MonitorList : public RecordList<TMonitorRecord, std::shared_ptr<TMonitorRecord>> {
  public:
    explicit MonitorList(ConnectionSlots& slots) : m_slots(slots) {}

    int AddMonitor();
    // Releases the monitor's slot and empties its entry; a thread that shares the record
    // keeps it alive until it lets go.
    void DeleteMonitor(int index);

    // The record at index for a monitor thread to keep, or nullptr.
    std::shared_ptr<TMonitorRecord> Share(int index) const;
    // Runs f(record) under the list's lock, also for a record already deleted from the list.
    // The pointer must not be null.
    template <class F>
    decltype(auto) Update(const std::shared_ptr<TMonitorRecord>& record, F&& f) {
        std::lock_guard lock(m_mutex);
        return std::forward<F>(f)(*record);
    }
    template <class F>
    decltype(auto) Read(const std::shared_ptr<TMonitorRecord>& record, F&& f) const {
        std::lock_guard lock(m_mutex);
        return std::forward<F>(f)(std::as_const(*record));
    }

  private:
    ConnectionSlots& m_slots;
};

class LogFieldList : public RecordList<TLogFieldRecord> {
  public:
    int AddLogField();
    void DeleteLogField(int index);
    // Deletes every field of the format, walking from the last index down to 0.
    void DeleteFieldsOfFormat(std::int32_t formatNumber);

    // Counts the changes, as FilterList does: a parser keeps its copy of a format's fields
    // until this moves. One atomic load, no lock.
    std::uint64_t Version() const { return m_version.load(std::memory_order_acquire); }

  private:
    void ChangedLocked() override;

    std::atomic<std::uint64_t> m_version = 1;
};

class LogFormatList : public RecordList<TLogFormatRecord> {
  public:
    explicit LogFormatList(LogFieldList& fields) : m_fields(fields) {}

    int AddLogFormat();
    // Destroys the format and every log field of its number.
    void DeleteLogFormat(int index);

  private:
    LogFieldList& m_fields;
};

// The shared configuration: the slot table and the four lists that use it, built in
// dependency order. The main window owns one for the program's life.
struct SharedRecords {
    ConnectionSlots Slots;
    LogFieldList LogFields;
    FilterList Filters{Slots};
    MonitorList Monitors{Slots};
    LogFormatList LogFormats{LogFields};

    // Program end: deletes every monitor, then every log format with its fields, then every
    // filter rule (releasing their slots and connections), then drops what is left.
    void ReleaseAll();
};

}  // namespace corvane::core
