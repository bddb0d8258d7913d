/*
 * Hands out numbered connection slots and implements the operations that differ between the four
 * record lists. Adding a filter rule or monitor takes the list's lock, then the slot table's, and
 * writes the slot number into the record. Deleting one empties the entry under the list's lock,
 * but closes the connection only after that lock is let go. Each change to the filter list raises
 * its version, which Snapshot compares with its cached copy. ReleaseAll goes through the same
 * locking methods, so its caller must hold no guard on a list.
 */
#include "core/RecordLists.h"

#include <new>

namespace corvane::core {

// The copy is allocated before the lock is taken, so running out of memory leaves m_closeHook
// untouched. An empty hook stores a null pointer; releases then just drop their reference to the
// connection.
bool ConnectionSlots::SetCloseHook(CloseHook hook) {
    std::shared_ptr<const CloseHook> shared;
    try {
        if (hook) {
            shared = std::make_shared<const CloseHook>(std::move(hook));
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::lock_guard lock(m_mutex);
    m_closeHook = std::move(shared);
    return true;
}

int ConnectionSlots::AllocateConnectionSlot() {
    try {
        std::lock_guard lock(m_mutex);
        // With slots 0, 1 and 2 in the table and 1 free, the result is 1; with all three assigned,
        // slot 3 is appended.
        for (std::size_t i = 0; i < m_slots.size(); ++i) {
            if (!m_slots[i].assigned) {
                m_slots[i].assigned = true;
                // SetConnection still accepts a connection while ReleaseConnectionSlot runs the
                // hook, so a free slot can hold one; the new owner must not inherit it.
                m_slots[i].connection.reset();
                return static_cast<int>(i);
            }
        }
        // ConnSlot is one byte: a 257th slot could not be named by its record.
        if (m_slots.size() >= static_cast<std::size_t>(kMaxSlots)) {
            return -1;
        }
        m_slots.push_back(Slot{true, nullptr});
        return static_cast<int>(m_slots.size() - 1);
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

void ConnectionSlots::ReleaseConnectionSlot(int slot) {
    std::shared_ptr<SlotConnection> connection;
    std::shared_ptr<const CloseHook> hook;
    {
        std::lock_guard lock(m_mutex);
        if (slot < 0 || static_cast<std::size_t>(slot) >= m_slots.size() ||
            !m_slots[static_cast<std::size_t>(slot)].assigned) {
            return;
        }
        connection = std::move(m_slots[static_cast<std::size_t>(slot)].connection);
        if (connection) {
            // The shared copy keeps this hook alive through the call below, even if SetCloseHook
            // replaces it meanwhile.
            hook = m_closeHook;
        }
    }
    // The hook may take the connection's own lock and write to the error log: run it outside
    // the table's lock. The slot stays assigned until its connection is closed.
    if (connection && hook) {
        try {
            (*hook)(slot, *connection);
        } catch (...) {
            // The hook reports its own failures (the database layer logs a failed close); the
            // slot is freed all the same.
        }
    }
    // Drops this reference before the slot becomes free and while no table lock is held, since it
    // may be the last one and run the destructor.
    connection.reset();
    std::lock_guard lock(m_mutex);
    // The index needs no second range check: the table only ever grows.
    m_slots[static_cast<std::size_t>(slot)].assigned = false;
}

bool ConnectionSlots::IsAssigned(int slot) const {
    std::lock_guard lock(m_mutex);
    return slot >= 0 && static_cast<std::size_t>(slot) < m_slots.size() &&
           m_slots[static_cast<std::size_t>(slot)].assigned;
}

int ConnectionSlots::AssignedCount() const {
    std::lock_guard lock(m_mutex);
    int count = 0;
    for (const Slot& s : m_slots) {
        count += s.assigned ? 1 : 0;
    }
    return count;
}

int ConnectionSlots::Count() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_slots.size());
}

std::shared_ptr<SlotConnection> ConnectionSlots::Connection(int slot) const {
    std::lock_guard lock(m_mutex);
    if (slot < 0 || static_cast<std::size_t>(slot) >= m_slots.size()) {
        return nullptr;
    }
    return m_slots[static_cast<std::size_t>(slot)].connection;
}

// A connection already in the slot is replaced without the close hook. If the slot held its last
// reference, its destructor runs under the table's lock and must not call back into the table.
bool ConnectionSlots::SetConnection(int slot, std::shared_ptr<SlotConnection> connection) {
    std::lock_guard lock(m_mutex);
    if (slot < 0 || static_cast<std::size_t>(slot) >= m_slots.size() ||
        !m_slots[static_cast<std::size_t>(slot)].assigned) {
        return false;
    }
    m_slots[static_cast<std::size_t>(slot)].connection = std::move(connection);
    return true;
}

std::shared_ptr<SlotConnection> ConnectionSlots::TakeConnection(int slot) {
    std::lock_guard lock(m_mutex);
    if (slot < 0 || static_cast<std::size_t>(slot) >= m_slots.size()) {
        return nullptr;
    }
    // Moving out leaves the slot's pointer null, so a later release finds nothing to close and
    // skips the hook.
    return std::move(m_slots[static_cast<std::size_t>(slot)].connection);
}

// The match is by address alone, so the caller should keep its own reference to the expected
// connection; otherwise a newer one could reuse the address.
std::shared_ptr<SlotConnection> ConnectionSlots::TakeConnectionIf(int slot,
                                                                  const SlotConnection* expected) {
    std::lock_guard lock(m_mutex);
    if (slot < 0 || static_cast<std::size_t>(slot) >= m_slots.size() ||
        m_slots[static_cast<std::size_t>(slot)].connection.get() != expected) {
        return nullptr;
    }
    return std::move(m_slots[static_cast<std::size_t>(slot)].connection);
}

int FilterList::AddFilter() {
    // The record is made before a slot is allocated, so a failure to build it uses up no slot.
    return InsertWithSlot(m_slots,
                          [] { return std::make_unique<TFilterRecord>(TFilterRecord::New()); });
}

void FilterList::DeleteFilter(int index) {
    // The receiver works on a snapshot and may be using the rule's connection right now: the
    // close hook serialises the close with that use, per slot.
    RemoveWithSlot(m_slots, index);
}

void FilterList::ChangedLocked() {
    m_version.fetch_add(1, std::memory_order_acq_rel);
}

std::shared_ptr<const FilterSnapshot> FilterList::Snapshot() const {
    try {
        std::lock_guard lock(m_mutex);
        // The version moves only under the list's lock, so it cannot change during the copy. After
        // version 4 is copied, calls return that same object until a change makes it 5.
        const std::uint64_t version = m_version.load(std::memory_order_acquire);
        if (m_snapshot && m_snapshot->Version == version) {
            return m_snapshot;
        }
        auto snapshot = std::make_shared<FilterSnapshot>();
        snapshot->Version = version;
        snapshot->Rules.reserve(m_entries.size() - m_emptyCount);
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            if (m_entries[i]) {
                // Empty entries are skipped, so each copy carries its list index: rules at 0 and 2
                // around an empty entry become Rules[0] and Rules[1] with Index 0 and 2.
                snapshot->Rules.push_back({static_cast<int>(i), *m_entries[i]});
            }
        }
        // Published only once complete; if memory runs out earlier, the old cached copy stays with
        // its outdated Version and the next call tries again.
        m_snapshot = std::move(snapshot);
        return m_snapshot;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

int MonitorList::AddMonitor() {
    return InsertWithSlot(m_slots,
                          [] { return std::make_shared<TMonitorRecord>(TMonitorRecord::New()); });
}

void MonitorList::DeleteMonitor(int index) {
    RemoveWithSlot(m_slots, index);
}

std::shared_ptr<TMonitorRecord> MonitorList::Share(int index) const {
    std::lock_guard lock(m_mutex);
    if (index < 0 || static_cast<std::size_t>(index) >= m_entries.size()) {
        return nullptr;
    }
    return m_entries[static_cast<std::size_t>(index)];
}

void LogFieldList::ChangedLocked() {
    m_version.fetch_add(1, std::memory_order_acq_rel);
}

int LogFieldList::AddLogField() {
    std::lock_guard lock(m_mutex);
    try {
        return InsertLocked(std::make_unique<TLogFieldRecord>(TLogFieldRecord::New()));
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

void LogFieldList::DeleteLogField(int index) {
    std::lock_guard lock(m_mutex);
    RemoveLocked(index);
}

void LogFieldList::DeleteFieldsOfFormat(std::int32_t formatNumber) {
    std::lock_guard lock(m_mutex);
    // Walking down lets each removal at the end shorten the array without disturbing indexes still
    // to visit. Four fields of one format leave an empty list; walking up would leave three empty
    // entries. RemoveLocked is used because DeleteLogField would take the lock again.
    for (int i = static_cast<int>(m_entries.size()) - 1; i >= 0; --i) {
        const TLogFieldRecord* field = EntryAt(i);
        if (field != nullptr && field->FormatNumber.Get() == formatNumber) {
            RemoveLocked(i);
        }
    }
}

int LogFormatList::AddLogFormat() {
    std::lock_guard lock(m_mutex);
    try {
        return InsertLocked(std::make_unique<TLogFormatRecord>(TLogFormatRecord::New()));
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

void LogFormatList::DeleteLogFormat(int index) {
    std::lock_guard lock(m_mutex);
    const TLogFormatRecord* format = EntryAt(index);
    if (format == nullptr) {
        return;
    }
    // Copied first because RemoveLocked destroys the record. Fields are matched by this number
    // alone, so another format with the same number loses its fields too.
    const std::int32_t number = format->FormatNumber.Get();
    RemoveLocked(index);
    // Still under the format lock, so a monitor thread never sees the format gone but its
    // fields present halfway.
    m_fields.DeleteFieldsOfFormat(number);
}

void SharedRecords::ReleaseAll() {
    // Count is read anew each round because deleting the last entry shortens the list. Of three
    // monitors, 0 and 1 leave empty entries and 2 is cut off, so two empty entries remain for
    // TrimEmptyTail.
    for (int i = 0; i < Monitors.Count(); ++i) {
        Monitors.DeleteMonitor(i);
    }
    for (int i = 0; i < LogFormats.Count(); ++i) {
        LogFormats.DeleteLogFormat(i);
    }
    for (int i = 0; i < Filters.Count(); ++i) {
        Filters.DeleteFilter(i);
    }
    // Fields whose format never existed and the empty entries left behind go too.
    for (int i = LogFields.Count() - 1; i >= 0; --i) {
        LogFields.DeleteLogField(i);
    }
    Monitors.TrimEmptyTail();
    LogFormats.TrimEmptyTail();
    Filters.TrimEmptyTail();
    LogFields.TrimEmptyTail();
}

}  // namespace corvane::core
