/*
 * Checks the shared lists of filters, monitors, log formats and log fields, and the table of
 * connection slots behind the first two. Deleting in the middle of a list leaves an empty index
 * that the next add fills, so indexes stay stable for the other records. Filters and monitors
 * compete for the same 256 slots, and a slot's connection is closed through a hook when its record
 * goes. The last two tests cover records used by other threads while the lists are being changed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "core/RecordLists.h"

using namespace corvane::core;

namespace {

// Stands in for a database connection; records when the close hook saw it.
class FakeConnection : public SlotConnection {};

// Collects the slot numbers in the order in which connections are closed. The hook keeps a pointer
// to this object, so the object must stay in place and alive for as long as the table can still
// call it.
struct ClosedSlots {
    std::mutex mutex;
    std::vector<int> slots;

    void Install(ConnectionSlots& table) {
        table.SetCloseHook([this](int slot, SlotConnection&) {
            std::lock_guard lock(mutex);
            slots.push_back(slot);
        });
    }
};

// Lists the indexes that hold a record and skips the empty ones. The result is a copy and the lock
// ends with the return, so callers can go on to call the list while they walk through it.
std::vector<int> PresentIndexes(const auto& list) {
    std::vector<int> indexes;
    auto guard = list.Lock();
    for (int i = 0; i < guard.Count(); ++i) {
        if (guard.At(i) != nullptr) {
            indexes.push_back(i);
        }
    }
    return indexes;
}

}  // namespace

TEST(RecordLists, AddTakesTheLowestEmptyIndex) {
    SharedRecords records;
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(records.Filters.AddFilter(), i);
    }
    // Index 2 lies in the middle, so the count stays at 5 and the gap is reused before the list
    // grows to a sixth entry.
    records.Filters.DeleteFilter(2);
    EXPECT_EQ(records.Filters.Count(), 5);
    EXPECT_EQ(records.Filters.AddFilter(), 2);
}

// Index 3 is emptied first while 4 still follows it. Deleting 4 then removes only that last entry:
// the list does not go on to drop the empty index 3, and the count ends at 4 instead of 3.
TEST(RecordLists, DeletingTheLastIndexShrinksByExactlyOne) {
    SharedRecords records;
    for (int i = 0; i < 5; ++i) {
        records.LogFields.AddLogField();
    }
    records.LogFields.DeleteLogField(3);
    records.LogFields.DeleteLogField(4);
    EXPECT_EQ(records.LogFields.Count(), 4);  // index 3 stays, empty
    EXPECT_FALSE(records.LogFields.Get(3).has_value());
    EXPECT_EQ(PresentIndexes(records.LogFields), (std::vector<int>{0, 1, 2}));
    // Indexes outside the list, below or above it, are ignored without any effect.
    records.LogFields.DeleteLogField(-1);  // nothing
    records.LogFields.DeleteLogField(9);
    EXPECT_EQ(records.LogFields.Count(), 4);
}

TEST(RecordLists, DeletingALogFormatDeletesExactlyItsFields) {
    SharedRecords records;
    for (const std::int32_t number : {7, 8}) {
        TLogFormatRecord format = TLogFormatRecord::New();
        format.FormatNumber = number;
        ASSERT_TRUE(records.LogFormats.Set(records.LogFormats.AddLogFormat(), format));
    }
    // The fields of format 7 sit at indexes 0, 2 and 4. Number 3 belongs to no format at all, and
    // it must survive because only an equal number is deleted.
    for (const std::int32_t number : {7, 8, 7, 3, 7, 8}) {
        TLogFieldRecord field = TLogFieldRecord::New();
        field.FormatNumber = number;
        ASSERT_TRUE(records.LogFields.Set(records.LogFields.AddLogField(), field));
    }
    records.LogFormats.DeleteLogFormat(0);

    EXPECT_EQ(PresentIndexes(records.LogFormats), (std::vector<int>{1}));
    // The remaining fields keep their indexes and do not move up into the gaps.
    EXPECT_EQ(PresentIndexes(records.LogFields), (std::vector<int>{1, 3, 5}));
    for (const int i : PresentIndexes(records.LogFields)) {
        EXPECT_NE(records.LogFields.Get(i)->FormatNumber.Get(), 7);
    }
}

TEST(RecordLists, NewRulesAndMonitorsGetTheirOwnSlotAndDefaults) {
    SharedRecords records;
    const int filter = records.Filters.AddFilter();
    const int monitor = records.Monitors.AddMonitor();
    const TFilterRecord rule = *records.Filters.Get(filter);
    const TMonitorRecord watched = *records.Monitors.Get(monitor);
    // Both records have index 0 in their own list, but the slots come from one shared table, so
    // the monitor gets the next one.
    EXPECT_EQ(rule.ConnSlot, 0);
    EXPECT_EQ(watched.ConnSlot, 1);
    EXPECT_TRUE(rule.StopIfFound);
    EXPECT_EQ(rule.MatchType, MatchContains);
    EXPECT_TRUE(watched.CreateEmptyFile);
    EXPECT_EQ(records.Slots.AssignedCount(), 2);
}

TEST(RecordLists, DeletingARuleClosesItsConnectionAndTheSlotIsReused) {
    SharedRecords records;
    ClosedSlots closed;
    closed.Install(records.Slots);
    records.Filters.AddFilter();
    // The rule to delete lies between two others, so its slot 1 is freed while 0 and 2 stay in
    // use.
    const int doomed = records.Filters.AddFilter();
    records.Filters.AddFilter();
    const int slot = records.Filters.Get(doomed)->ConnSlot;
    ASSERT_TRUE(records.Slots.SetConnection(slot, std::make_shared<FakeConnection>()));

    records.Filters.DeleteFilter(doomed);
    EXPECT_EQ(closed.slots, (std::vector<int>{slot}));
    EXPECT_FALSE(records.Slots.IsAssigned(slot));
    EXPECT_EQ(records.Slots.Connection(slot), nullptr);

    // A slot without a connection is freed without the hook.
    records.Filters.DeleteFilter(0);
    EXPECT_EQ(closed.slots.size(), 1u);

    const int monitor = records.Monitors.AddMonitor();
    EXPECT_EQ(records.Monitors.Get(monitor)->ConnSlot, 0);  // lowest free slot
    // The monitor has just taken slot 0, so the new rule gets the slot that the deleted rule gave
    // back.
    EXPECT_EQ(records.Filters.Get(records.Filters.AddFilter())->ConnSlot, slot);
}

TEST(RecordLists, TheSlotsRunOutAt256AndA257thAddAddsNothing) {
    SharedRecords records;
    for (int i = 0; i < 256; ++i) {
        // Alternating gives 128 of each kind. The filter at index k holds slot 2k and the monitor
        // at index k holds slot 2k + 1.
        const int index = i % 2 == 0 ? records.Filters.AddFilter() : records.Monitors.AddMonitor();
        ASSERT_GE(index, 0) << i;
    }
    EXPECT_EQ(records.Slots.AssignedCount(), 256);
    // A refused add must leave no empty entry behind, which is why the counts are checked
    // afterwards.
    EXPECT_EQ(records.Filters.AddFilter(), -1);
    EXPECT_EQ(records.Monitors.AddMonitor(), -1);
    EXPECT_EQ(records.Filters.Count(), 128);
    EXPECT_EQ(records.Monitors.Count(), 128);
    EXPECT_EQ(records.Slots.Count(), 256);
    // Formats and fields need no slot.
    EXPECT_GE(records.LogFormats.AddLogFormat(), 0);

    // The monitor at index 77 holds slot 155. Once it is deleted, a filter can take that slot,
    // although the filter itself is appended at index 128 because its list has no gap.
    const int freedSlot = records.Monitors.Get(77)->ConnSlot;
    records.Monitors.DeleteMonitor(77);
    const int index = records.Filters.AddFilter();
    ASSERT_EQ(index, 128);
    EXPECT_EQ(records.Filters.Get(index)->ConnSlot, freedSlot);
}

TEST(RecordLists, ExchangeSwapsWholeRecordsAndSetKeepsTheRecordsSlot) {
    SharedRecords records;
    records.Filters.AddFilter();
    records.Filters.AddFilter();
    TFilterRecord first = *records.Filters.Get(0);
    first.MatchText.Set("first");
    first.ConnSlot = 99;  // ignored: the slot stays the record's
    ASSERT_TRUE(records.Filters.Set(0, first));
    EXPECT_EQ(records.Filters.Get(0)->ConnSlot, 0);

    // The slots travel with their records. "first" still holds slot 0 after moving to index 1, so
    // an open connection would stay with its rule when the rules are reordered.
    ASSERT_TRUE(records.Filters.Exchange(0, 1));
    EXPECT_EQ(records.Filters.Get(1)->MatchText.Get(), "first");
    EXPECT_EQ(records.Filters.Get(1)->ConnSlot, 0);
    EXPECT_EQ(records.Filters.Get(0)->ConnSlot, 1);
    EXPECT_FALSE(records.Filters.Exchange(0, 5));
    EXPECT_FALSE(records.Filters.Set(5, first));
}

TEST(RecordLists, ReleaseAllGoesMonitorsFormatsFiltersAndClosesEveryConnection) {
    SharedRecords records;
    ClosedSlots closed;
    closed.Install(records.Slots);
    records.Filters.AddFilter();      // slot 0
    records.Filters.AddFilter();      // slot 1
    records.Monitors.AddMonitor();    // slot 2
    records.Monitors.AddMonitor();    // slot 3
    records.Filters.DeleteFilter(0);  // slot 0 free, index 0 empty
    records.Monitors.AddMonitor();    // slot 0, index 2
    for (int slot = 0; slot < 4; ++slot) {
        ASSERT_TRUE(records.Slots.SetConnection(slot, std::make_shared<FakeConnection>()));
    }
    TLogFormatRecord format = TLogFormatRecord::New();
    format.FormatNumber = 4;
    records.LogFormats.Set(records.LogFormats.AddLogFormat(), format);
    TLogFieldRecord field = TLogFieldRecord::New();
    field.FormatNumber = 4;
    records.LogFields.Set(records.LogFields.AddLogField(), field);
    // Deleting the formats cannot reach this field, so an empty list at the end shows that the
    // release clears the remaining fields too.
    field.FormatNumber = 5;  // a field whose format does not exist
    records.LogFields.Set(records.LogFields.AddLogField(), field);

    records.ReleaseAll();
    // Monitors at indexes 0, 1, 2 hold slots 2, 3, 0; then the filter at index 1 holds slot 1.
    EXPECT_EQ(closed.slots, (std::vector<int>{2, 3, 0, 1}));
    EXPECT_EQ(records.Slots.AssignedCount(), 0);
    EXPECT_EQ(records.Filters.Count(), 0);
    EXPECT_EQ(records.Monitors.Count(), 0);
    EXPECT_EQ(records.LogFormats.Count(), 0);
    EXPECT_EQ(records.LogFields.Count(), 0);
}

TEST(RecordLists, AMonitorThreadKeepsItsRecordAfterTheEditorDeletesIt) {
    SharedRecords records;
    const int index = records.Monitors.AddMonitor();
    TMonitorRecord monitor = *records.Monitors.Get(index);
    monitor.LogFileDir.Set("/var/out");
    records.Monitors.Set(index, monitor);

    // The shared pointer keeps the record alive after the list has let go of it. Only the index
    // becomes empty, and sharing it again gives null.
    std::shared_ptr<TMonitorRecord> held = records.Monitors.Share(index);
    ASSERT_NE(held, nullptr);
    records.Monitors.DeleteMonitor(index);
    EXPECT_EQ(records.Monitors.Share(index), nullptr);

    // The thread may still append the separator to its destination, under the list's lock.
    records.Monitors.Update(
        held, [](TMonitorRecord& record) { record.LogFileDir.Set(record.LogFileDir.Get() + "/"); });
    EXPECT_EQ(
        records.Monitors.Read(held, [](const TMonitorRecord& r) { return r.LogFileDir.Get(); }),
        "/var/out/");
}

// The receiver walks the rules under the list lock for each message and the monitor threads
// read and touch their records, while the editor adds, changes, reorders and deletes.
TEST(RecordLists, ReadersOnOtherThreadsSeeWholeRecordsWhileTheEditorChangesTheLists) {
    // Eight filters and eight monitors fill indexes 0 to 7, so every index the loop below works on
    // exists from the start.
    SharedRecords records;
    for (int i = 0; i < 8; ++i) {
        records.Filters.AddFilter();
        records.Monitors.AddMonitor();
    }
    std::atomic<bool> stop = false;
    std::atomic<int> torn = 0;
    std::thread receiver([&] {
        while (!stop) {
            // The lock is held for one whole walk. The text views point into the records and would
            // not be valid beyond it.
            auto guard = records.Filters.Lock();
            for (int i = 0; i < guard.Count(); ++i) {
                if (const TFilterRecord* rule = guard.At(i)) {
                    const std::string_view text = rule->MatchText.View();
                    // The editor writes texts of one repeated letter; a mix means a torn read.
                    if (!text.empty() && text.find_first_not_of(text.front()) != text.npos) {
                        ++torn;
                    }
                }
            }
        }
    });
    std::thread monitorThread([&] {
        while (!stop) {
            std::shared_ptr<TMonitorRecord> mine = records.Monitors.Share(3);
            // Null while the editor has deleted index 3 and not yet added it again. If the
            // deletion comes after the Share, the thread simply updates a record that is no longer
            // in the list.
            if (mine) {
                records.Monitors.Update(mine, [](TMonitorRecord& record) {
                    // Without this check each pass would append one more "/" for as long as the
                    // record stays unchanged.
                    if (!record.LogFileDir.View().ends_with('/')) {
                        record.LogFileDir.Set(record.LogFileDir.Get() + "/");
                    }
                });
            }
        }
    });
    for (int round = 0; round < 2000; ++round) {
        const int index = records.Filters.AddFilter();
        TFilterRecord rule = TFilterRecord::New();
        // Length and letter change with the round, so neighbouring states differ visibly: round 0
        // writes one "a", round 27 writes 28 times "b".
        rule.MatchText.Set(std::string(1 + round % 200, static_cast<char>('a' + round % 26)));
        records.Filters.Set(round % 8, rule);
        records.Filters.Exchange(round % 8, (round + 3) % 8);
        // Indexes 0 to 7 are taken, so the add lands at 8 and is removed again. This keeps the
        // list at eight rules and returns the slot, which would otherwise run out long before
        // round 2000.
        if (index >= 8) {
            records.Filters.DeleteFilter(index);
        }
        TMonitorRecord monitor = TMonitorRecord::New();
        // Stored without the separator each time, so the monitor thread has something to change
        // again.
        monitor.LogFileDir.Set("/out");
        records.Monitors.Set(3, monitor);
        if (round % 100 == 0) {
            // The add fills the gap at index 3, the lowest empty one, so the monitor thread finds
            // a new record under the same index.
            records.Monitors.DeleteMonitor(3);
            records.Monitors.AddMonitor();
        }
    }
    // Has to come before the joins, because both threads loop until they see it.
    stop = true;
    receiver.join();
    monitorThread.join();
    EXPECT_EQ(torn, 0);
}
