/*
 * Carries syslog messages into databases without making the receiver wait for them. Messages
 * gather per connection slot until the batch ends; each slot's rows then go to the destination for
 * its database type, data source and user. A destination has a writer thread that inserts from a
 * memory queue or from a spool on disk, and a keeper thread that moves overflow into the spool and
 * replaces a writer whose statement hangs. New rows enter the queue only while nothing is spooled
 * or on its way there, which keeps rows in order. Where both locks are needed, StoreMutex is taken
 * before Mutex.
 */
#include "database/FilterDatabase.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <ctime>
#include <exception>
#include <limits>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include "database/Connections.h"
#include "database/RowWriter.h"
#include "database/SqlTemplate.h"
#include "syslog/SyslogNames.h"

namespace corvane::database {

namespace {

constexpr std::string_view kSent =
    "An exception occurred sending to the database, check the error log for more information.";

// This thread only (a Linux thread has a nice value of its own); a failure leaves it as it is.
void LowerPriority(int nice) {
    // Zero or a negative value leaves the thread's priority alone, and values above 19, the lowest
    // priority Linux has, are brought down to it.
    if (nice > 0) {
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), std::min(nice, 19));
    }
}

// printf's "%0<width>d", without its cost on the receiver's path.
void AppendPadded(std::string& out, int value, int width) {
    if (value < 0) {
        char text[16];
        const int length = std::snprintf(text, sizeof text, "%0*d", width, value);
        out.append(text, static_cast<std::size_t>(std::max(length, 0)));
        return;
    }
    // Digits are collected last first and copied out in reverse: 7 at width 3 leaves one digit,
    // gets two zeros and becomes 007. The do loop makes sure that 0 still yields a digit. Negative
    // values were handled above, since value % 10 would be negative for them.
    char digits[12];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (int pad = count; pad < width; ++pad) {
        out += '0';
    }
    while (count > 0) {
        out += digits[--count];
    }
}

}  // namespace

FilterDatabase::FilterDatabase(core::SharedRecords& records, const StatementTable& statements,
                               core::Diagnostics& diagnostics, FilterDatabaseOptions options)
    : m_records(records),
      m_statements(statements),
      m_diagnostics(diagnostics),
      m_options(std::move(options)),
      m_connections(records, diagnostics, m_options.ReconnectInterval),
      m_spools(diagnostics, m_options.DataDir, m_options.SpoolLimitBytes) {
    // The month names are taken from strftime once, so that ValuesOf only has to copy them for
    // each message. Day and year are set merely to give strftime a valid date.
    for (int month = 0; month < 12; ++month) {
        std::tm parts{};
        parts.tm_mon = month;
        parts.tm_mday = 1;
        parts.tm_year = 100;
        char buffer[64];
        const std::size_t length = std::strftime(buffer, sizeof buffer, "%b", &parts);
        m_monthNames[static_cast<std::size_t>(month)].assign(buffer, length);
    }
    // An earlier run's spools get their writers now; they drain once a rule names them.
    for (Spool* spool : m_spools.All()) {
        auto destination = std::make_shared<Destination>(spool->Key(), *spool);
        // The depths are set before the threads start, so no lock is needed yet. HasTarget is
        // still unset, and the writer leaves the spool alone until Hand or StartIdleSpools
        // supplies a rule.
        destination->StoreRows = spool->Depth();
        destination->Spooled = spool->Depth();
        m_destinations.emplace(spool->Key().FileName(), destination);
        StartThreads(destination);
    }
}

// Stops in a fixed order: every destination is told first, so that all wind down at the same time,
// then the keepers are joined, and only then are the writers waited for. With the keepers gone,
// nothing but a writer still running competes for the queue and the spool.
FilterDatabase::~FilterDatabase() {
    std::vector<std::shared_ptr<Destination>> all;
    {
        std::lock_guard lock(m_destinationsMutex);
        for (const auto& [name, destination] : m_destinations) {
            all.push_back(destination);
        }
    }
    for (const auto& destination : all) {
        std::lock_guard lock(destination->Mutex);
        destination->Stopping = true;
        destination->Wake.notify_all();
        destination->KeeperWake.notify_all();
    }
    // The keepers put the overflow into the spools and end.
    for (const auto& destination : all) {
        if (destination->Keeper.joinable()) {
            destination->Keeper.join();
        }
    }
    // Each writer ends its transaction in hand; one that cannot within the timeout is given up.
    const auto deadline = std::chrono::steady_clock::now() + m_options.StatementTimeout;
    // All destinations share one deadline, so several hung databases together cost about one
    // StatementTimeout rather than one each. A writer past the deadline is given up; Stopping is
    // set, so GiveUp starts no successor, and since it detaches the thread there is nothing left
    // to join below.
    for (const auto& destination : all) {
        Destination& d = *destination;
        {
            std::unique_lock lock(d.Mutex);
            d.Settled.wait_until(lock, deadline, [&] { return !d.Running; });
        }
        std::lock_guard store(d.StoreMutex);
        std::unique_lock lock(d.Mutex);
        if (d.Running) {
            GiveUp(destination, lock, "at program end");
        }
        // What is still queued waits in the spool for the next start.
        SpoolMemory(d, lock);
        SpoolOverflow(d, lock);
        std::thread writer = std::move(d.Writer);
        lock.unlock();
        if (writer.joinable()) {
            writer.join();
        }
    }
}

// Finds or creates the destination. Password and slot are not part of the key, so rules that
// differ only in these share one queue, one spool and one writer. The map holds shared pointers,
// so the reference stays valid after the lock is released even when the map grows.
FilterDatabase::Destination& FilterDatabase::DestinationFor(const DatabaseTarget& target) {
    SpoolKey key{target.DBType, target.DataSource, target.User};
    const std::string name = key.FileName();
    std::lock_guard lock(m_destinationsMutex);
    auto found = m_destinations.find(name);
    if (found == m_destinations.end()) {
        Spool& spool = m_spools.For(key);
        auto destination = std::make_shared<Destination>(std::move(key), spool);
        found = m_destinations.emplace(name, destination).first;
        StartThreads(destination);
    }
    return *found->second;
}

void FilterDatabase::StartThreads(const std::shared_ptr<Destination>& destination) {
    StartWriter(destination);
    destination->Keeper = std::thread(&FilterDatabase::RunKeeper, this, destination);
    ::pthread_setname_np(destination->Keeper.native_handle(), "db-keeper");
}

void FilterDatabase::StartWriter(const std::shared_ptr<Destination>& destination) {
    // Locked by the caller, or not yet shared.
    destination->Running = true;
    // The writer is given the generation it was started under. Once GiveUp raises Generation, that
    // thread can tell it has been replaced.
    destination->Writer =
        std::thread(&FilterDatabase::RunWriter, this, destination, destination->Generation.load());
    // Named from here, so that the name is there as soon as the thread is (top -H, ps -L).
    ::pthread_setname_np(destination->Writer.native_handle(), "db-writer");
}

// Recomputes the two published depths from the guarded counters. With 50 rows queued and 100 in
// hand, 30 of them settled, Queued becomes 120. Rows being moved count as spooled, so they do not
// vanish from the sum while on their way to disk. Once the threads run, the caller must hold
// Mutex; readers load the results without it.
void FilterDatabase::RefreshDepths(Destination& destination) {
    destination.Queued =
        destination.QueueRows +
        (destination.InHand ? destination.InHand->size() - destination.InHandSettled : 0);
    destination.Spooled = destination.StoreRows + destination.Moving + destination.OverflowRows;
}

// Moves the unsettled rows in hand and then the whole queue to the front of the spool, since they
// are older than anything it holds. The caller holds StoreMutex and passes in the locked Mutex,
// which is released during the disk write and held again on return. State read before the call may
// therefore have changed after it.
void FilterDatabase::SpoolMemory(Destination& destination, std::unique_lock<std::mutex>& lock) {
    Destination& d = destination;
    std::vector<SpoolRow> rows;
    int ruleIndex = -1;
    if (d.InHand) {
        ruleIndex = d.InHandRule.RuleIndex;
        const auto first = d.InHand->begin() + static_cast<std::ptrdiff_t>(d.InHandSettled);
        // InHand is shared with the writer. If that writer has been given up inside a statement it
        // may still be reading the rows, so they are moved only when this is the last reference
        // and copied otherwise.
        if (d.InHand.use_count() == 1) {
            // No writer reads them any more.
            rows.assign(std::make_move_iterator(first), std::make_move_iterator(d.InHand->end()));
        } else {
            rows.assign(first, d.InHand->end());
        }
        d.InHand.reset();
        d.InHandSettled = 0;
    }
    for (Work& work : d.Queue) {
        if (ruleIndex < 0) {
            ruleIndex = work.Rule.RuleIndex;
        }
        rows.insert(rows.end(), std::make_move_iterator(work.Rows.begin()),
                    std::make_move_iterator(work.Rows.end()));
    }
    d.Queue.clear();
    d.QueueRows = 0;
    d.QueueBytes = 0;
    if (rows.empty()) {
        RefreshDepths(d);
        return;
    }
    // Meanwhile the receiver's rows go to the overflow, behind these.
    d.Moving += rows.size();
    RefreshDepths(d);
    lock.unlock();
    m_spools.KeepFirst(d.Store, ruleIndex, rows);
    const std::uint64_t depth = d.Store.Depth();
    lock.lock();
    d.Moving -= rows.size();
    d.StoreRows = depth;
    RefreshDepths(d);
    d.Settled.notify_all();
}

// Appends the overflow to the end of the spool in arrival order. As with SpoolMemory, the caller
// holds both locks, and Mutex is open during the disk write. Rows that arrive meanwhile see a
// nonzero Moving and collect in the emptied overflow, behind these.
void FilterDatabase::SpoolOverflow(Destination& destination, std::unique_lock<std::mutex>& lock) {
    Destination& d = destination;
    if (d.Overflow.empty()) {
        return;
    }
    std::vector<SpoolRow> rows;
    rows.reserve(d.OverflowRows);
    const int ruleIndex = d.Overflow.front().Rule.RuleIndex;
    for (Work& work : d.Overflow) {
        rows.insert(rows.end(), std::make_move_iterator(work.Rows.begin()),
                    std::make_move_iterator(work.Rows.end()));
    }
    d.Overflow.clear();
    d.OverflowRows = 0;
    d.OverflowBytes = 0;
    // Taken now because the rows are moved into Keep below, and the same number must come off
    // Moving afterwards.
    const std::size_t count = rows.size();
    d.Moving += count;
    lock.unlock();
    m_spools.Keep(d.Store, ruleIndex, std::move(rows), true);
    const std::uint64_t depth = d.Store.Depth();
    lock.lock();
    d.Moving -= count;
    d.StoreRows = depth;
    RefreshDepths(d);
    // The writer takes the spool's new rows.
    d.Idle = false;
    d.Wake.notify_all();
    d.Settled.notify_all();
}

// Replaces a writer stuck in a statement; the caller holds both locks. Generation goes up first
// because SpoolMemory opens Mutex for a while: if the old statement returns in that gap, the old
// writer must already find itself outdated and leave the shared state alone. Its thread cannot be
// joined without waiting for the statement, so it is detached.
void FilterDatabase::GiveUp(const std::shared_ptr<Destination>& destination,
                            std::unique_lock<std::mutex>& lock, std::string_view why) {
    Destination& d = *destination;
    ++d.Generation;
    const int ruleIndex = d.InHand ? d.InHandRule.RuleIndex : d.Latest.RuleIndex;
    m_diagnostics.LogError(
        "A statement for the database of Filter [" + std::to_string(ruleIndex) +
        "] ran longer than " + std::to_string(m_options.StatementTimeout.count() / 1000) + " s " +
        std::string(why) + ": its connection is dropped and its rows wait in the spool");
    // The hung connection leaves the slot, so that the next writer opens a new one; it closes
    // when its statement returns at last.
    if (d.BusyConnection != nullptr) {
        m_records.Slots.TakeConnectionIf(d.BusySlot, d.BusyConnection);
    }
    d.Busy = false;
    d.BusyConnection = nullptr;
    // Running stays set meanwhile, so that no one takes the destination for settled while
    // its rows are on their way to the spool.
    SpoolMemory(d, lock);
    d.Running = false;
    if (d.Writer.joinable()) {
        d.Writer.detach();
    }
    if (!d.Stopping) {
        d.Idle = false;
        StartWriter(destination);
    }
}

// Watches one destination until the program ends. The tick is a tenth of the timeout, held between
// 10 and 500 ms: a timeout of 2 s is checked every 200 ms, one of 30 s every 500 ms. An exception
// is reported and the loop goes on, so one failed spool write does not end the keeper.
void FilterDatabase::RunKeeper(std::shared_ptr<Destination> destination) {
    Destination& d = *destination;
    // Often enough to notice a statement past its time; the overflow wakes it at once.
    const auto tick = std::clamp<std::chrono::milliseconds>(m_options.StatementTimeout / 10,
                                                            std::chrono::milliseconds(10),
                                                            std::chrono::milliseconds(500));
    for (;;) {
        bool overdue = false;
        {
            std::unique_lock lock(d.Mutex);
            d.KeeperWake.wait_for(lock, tick, [&] { return d.Stopping || !d.Overflow.empty(); });
            // A moment more to gather a transaction's worth: one sync for many batches.
            if (!d.Stopping && !d.Overflow.empty() && d.OverflowRows < m_options.TransactionRows) {
                d.KeeperWake.wait_for(lock, std::chrono::milliseconds(20), [&] {
                    return d.Stopping || d.OverflowRows >= m_options.TransactionRows;
                });
            }
            // This look is taken under Mutex alone. StoreMutex has to be locked first, so Mutex is
            // released before any action is taken.
            overdue = d.Busy &&
                      std::chrono::steady_clock::now() - d.BusySince > m_options.StatementTimeout;
            if (d.Stopping || (d.Overflow.empty() && !overdue)) {
                if (d.Stopping) {
                    break;
                }
                continue;
            }
        }
        try {
            std::lock_guard store(d.StoreMutex);
            std::unique_lock lock(d.Mutex);
            // Tested again because the statement may have finished while both locks were being
            // taken; giving up on the earlier answer could drop a healthy writer.
            if (d.Busy &&
                std::chrono::steady_clock::now() - d.BusySince > m_options.StatementTimeout) {
                GiveUp(destination, lock, "");
            }
            SpoolOverflow(d, lock);
        } catch (const std::exception& e) {
            ReportException(e.what());
        }
    }
    // Program end: the overflow waits in the spool for the next start.
    try {
        std::lock_guard store(d.StoreMutex);
        std::unique_lock lock(d.Mutex);
        SpoolOverflow(d, lock);
    } catch (const std::exception& e) {
        ReportException(e.what());
    }
}

// Serves the memory queue first, then the spool, and otherwise sleeps. The queue comes first
// because its rows are the older ones: Hand stops filling it as soon as anything is spooled. Mutex
// is held except during database and disk work, and after each such gap the writer checks that it
// is still current before it touches shared state.
void FilterDatabase::RunWriter(std::shared_ptr<Destination> destination, std::uint64_t generation) {
    Destination& d = *destination;
    LowerPriority(m_options.WriterNice);
    const auto current = [&] { return d.Generation.load() == generation; };
    std::unique_lock lock(d.Mutex);
    // Sleeps until someone clears Idle; whoever adds work must do so before notifying, or the wait
    // just resumes. Setting Idle also wakes a waiting WaitSettled.
    const auto goIdle = [&] {
        d.Idle = true;
        d.Settled.notify_all();
        d.Wake.wait(lock, [&] { return !current() || d.Stopping || !d.Idle; });
    };
    while (current() && !d.Stopping) {
        if (!d.Queue.empty()) {
            // A transaction of the oldest rule's rows, as many batches as fit.
            Work& front = d.Queue.front();
            d.InHandRule = front.Rule;
            auto rows = std::make_shared<std::vector<SpoolRow>>(std::move(front.Rows));
            d.QueueBytes -= std::min(d.QueueBytes, front.Bytes);
            d.Queue.pop_front();
            // The first batch is taken whatever its size, and further ones only for the same slot
            // and while the total fits. With TransactionRows at 1000 and batches of 400, 500 and
            // 200, the first two make 900 rows and the third waits. The newest batch's rule is the
            // one used for connecting.
            while (!d.Queue.empty() && d.Queue.front().Rule.Slot == d.InHandRule.Slot &&
                   rows->size() + d.Queue.front().Rows.size() <= m_options.TransactionRows) {
                d.InHandRule = d.Queue.front().Rule;
                rows->insert(rows->end(), std::make_move_iterator(d.Queue.front().Rows.begin()),
                             std::make_move_iterator(d.Queue.front().Rows.end()));
                d.QueueBytes -= std::min(d.QueueBytes, d.Queue.front().Bytes);
                d.Queue.pop_front();
            }
            d.QueueRows -= std::min(d.QueueRows, rows->size());
            // Shares the rows with InHand, so that GiveUp can still put them into the spool while
            // this thread is stuck in WriteThrough.
            d.InHand = rows;
            d.InHandSettled = 0;
            const DatabaseTarget target = d.InHandRule;
            RefreshDepths(d);
            lock.unlock();
            const std::size_t settled = WriteThrough(d, generation, target, *rows);
            lock.lock();
            if (!current()) {
                return;  // given up: its rows are in the spool already
            }
            const bool whole = settled >= rows->size();
            // Drops the writer's own reference, so that SpoolMemory can move the remaining rows
            // instead of copying them.
            rows.reset();
            if (!whole) {
                // The database is away: these rows and the queue's wait in the spool, before
                // what it holds.
                d.InHandSettled = settled;
                // Mutex is released so that StoreMutex can be taken first. The writer may be given
                // up in that gap, hence the second check.
                lock.unlock();
                {
                    std::lock_guard store(d.StoreMutex);
                    lock.lock();
                    if (!current()) {
                        return;
                    }
                    SpoolMemory(d, lock);
                }
                goIdle();
                continue;
            }
            d.InHand.reset();
            RefreshDepths(d);
            continue;
        }
        if (d.StoreRows > 0 && d.HasTarget && !d.Retry) {
            // Retry is set while the spool waits for its database: the next wake tries again.
            const DatabaseTarget target = d.Latest;
            lock.unlock();
            std::vector<SpoolRow> rows;
            std::string error;
            bool peeked = false;
            {
                std::lock_guard store(d.StoreMutex);
                // The rows are only read here and are consumed after WriteThrough has told how
                // many settled. A writer given up in between has nothing to put back, as these
                // rows were never in InHand.
                peeked = d.Store.Peek(m_options.TransactionRows, rows, error);
            }
            if (!peeked) {
                m_diagnostics.LogError(error);
                lock.lock();
                d.Retry = true;
                continue;
            }
            std::size_t settled = 0;
            if (!rows.empty()) {
                settled = WriteThrough(d, generation, target, rows);
            }
            std::unique_lock store(d.StoreMutex);
            lock.lock();
            if (!current()) {
                return;
            }
            // A writer given up needs StoreMutex, so this one stays current while it holds it.
            lock.unlock();
            if (!rows.empty() && !d.Store.Consume(settled, error)) {
                m_diagnostics.LogError(error);
            }
            const std::uint64_t depth = d.Store.Depth();
            if (depth == 0) {
                m_spools.ReportEmpty(d.Store, target.RuleIndex);
            }
            // Mutex is locked before StoreMutex is released. Otherwise another thread could add to
            // the spool after depth was read, and the older number would overwrite the newer one
            // in StoreRows.
            lock.lock();
            store.unlock();
            d.StoreRows = depth;
            RefreshDepths(d);
            // Rows are left over, so the database is not taking them at present. Retry stops this
            // loop from trying again at once, until Hand or StartIdleSpools clears it.
            if (settled < rows.size()) {
                d.Retry = true;
            }
            continue;
        }
        goIdle();
    }
    // Only the current writer may clear Running. For one that was given up, the flag already
    // speaks for its successor.
    if (current()) {
        d.Running = false;
        d.Settled.notify_all();
    }
}

// Writes rows over the slot's connection and returns how many of them, counted from the front,
// need no further attempt. Without a connection, or after an exception, that is 0. It must be
// called with Mutex open, since it locks Mutex itself and may wait on the database for long.
std::size_t FilterDatabase::WriteThrough(Destination& destination, std::uint64_t generation,
                                         const DatabaseTarget& target,
                                         const std::vector<SpoolRow>& rows) {
    const auto current = [&destination, generation] {
        return destination.Generation.load() == generation;
    };
    try {
        // While rows wait, connecting is quiet: the failure was reported when the spool started.
        bool quiet = false;
        {
            std::lock_guard lock(destination.Mutex);
            quiet = destination.StoreRows > 0;
            // Busy starts before the checkout, so the time spent connecting counts towards
            // StatementTimeout as well.
            destination.Busy = true;
            destination.BusySince = std::chrono::steady_clock::now();
        }
        auto checkout = m_connections.Checkout(target, quiet);
        std::size_t settled = 0;
        if (checkout) {
            settled = WriteRows(*checkout, target, rows, current, [&] {
                // Publishes the connection just before the insert starts. GiveUp uses the pointer
                // to take exactly this connection out of the slot.
                std::lock_guard lock(destination.Mutex);
                destination.BusyConnection = &checkout->Db();
                destination.BusySlot = target.Slot;
            });
        }
        std::lock_guard lock(destination.Mutex);
        // A writer that was given up must not clear these fields, which may describe its
        // successor's statement by now.
        if (current()) {
            destination.Busy = false;
            destination.BusyConnection = nullptr;
        }
        return settled;
    } catch (const std::exception& e) {
        std::lock_guard lock(destination.Mutex);
        if (current()) {
            destination.Busy = false;
            destination.BusyConnection = nullptr;
            ReportException(e.what());
        }
        return 0;
    }
}

FilterDatabase::MessageValues FilterDatabase::ValuesOf(
    const syslog::TIdSysLogMessage& message) const {
    const platform::LocalDateTime& t = message.TimeStamp();
    std::string stamp;
    stamp.reserve(24);
    AppendPadded(stamp, t.day, 2);
    stamp += ' ';
    stamp += (t.month >= 1 && t.month <= 12) ? m_monthNames[static_cast<std::size_t>(t.month - 1)]
                                             : std::string("???");
    stamp += ' ';
    AppendPadded(stamp, t.year, 4);
    stamp += ' ';
    AppendPadded(stamp, t.hour, 2);
    stamp += ':';
    AppendPadded(stamp, t.minute, 2);
    stamp += ':';
    AppendPadded(stamp, t.second, 2);
    stamp += '.';
    AppendPadded(stamp, t.millisecond, 3);
    return {std::move(stamp),
            message.Peer(),
            message.Msg.Text,
            message.Hostname(),
            std::string(syslog::SeverityName(message.Severity())),
            std::string(syslog::FacilityName(message.Facility())),
            std::to_string(message.Pri())};
}

// Only gathers the message in memory; true means it was taken into the batch, not that it is in
// the database. m_work and m_workOfSlot have no lock, so this must not run at the same time as
// EndBatch.
bool FilterDatabase::WriteFilterDatabase(const syslog::TIdSysLogMessage& message,
                                         const processing::FilterDatabaseTarget& target) {
    try {
        // m_work.size() is the index the new entry will get if the slot is not known yet. For a
        // known slot the stored index stays as it was.
        auto [at, added] = m_workOfSlot.try_emplace(target.Slot, m_work.size());
        if (added) {
            m_work.push_back(
                {DatabaseTarget{target.RuleIndex, target.DBType, std::string(target.DataSource),
                                std::string(target.User), std::string(target.Password),
                                target.Slot},
                 {},
                 0});
        }
        Work& work = m_work[at->second];
        // The latest values of the rule win (an edit between two messages of one batch).
        work.Rule.RuleIndex = target.RuleIndex;
        MessageValues values = ValuesOf(message);
        for (const std::string& value : values) {
            work.Bytes += value.size();
        }
        work.Rows.emplace_back(std::make_move_iterator(values.begin()),
                               std::make_move_iterator(values.end()));
        return true;
    } catch (const std::exception& e) {
        ReportException(e.what());
        return false;
    }
}

// Hands each slot's rows over and empties the batch. The containers are cleared after an exception
// too, so the next batch does not meet entries that were already moved away. Spools are nudged
// even when no message came in.
void FilterDatabase::EndBatch() {
    try {
        for (Work& work : m_work) {
            Hand(std::move(work));
        }
        m_work.clear();
        m_workOfSlot.clear();
        StartIdleSpools();
    } catch (const std::exception& e) {
        m_work.clear();
        m_workOfSlot.clear();
        ReportException(e.what());
    }
}

// Places one batch in the queue, in the overflow or directly in the spool, in that order of
// preference. New rows are also a reason to try the database again, so Retry is cleared. Only the
// last way makes the calling thread wait for the disk.
void FilterDatabase::Hand(Work&& work) {
    Destination& d = DestinationFor(work.Rule);
    {
        std::lock_guard lock(d.Mutex);
        d.Latest = work.Rule;
        d.HasTarget = true;
        d.Retry = false;
        const std::size_t count = work.Rows.size();
        const std::size_t bytes = work.Bytes;
        // The queue is open only while nothing is spooled, moving or overflowing, or new rows
        // would overtake older ones. An empty queue takes a batch of any size; otherwise the
        // limits hold: with QueueRows at 1000 and 900 rows waiting, a batch of 200 goes to the
        // overflow, and later batches follow it there.
        if (d.StoreRows + d.Moving + d.OverflowRows == 0 &&
            (d.Queue.empty() || (d.QueueRows + count <= m_options.QueueRows &&
                                 d.QueueBytes + bytes <= m_options.QueueBytes))) {
            d.Queue.push_back(std::move(work));
            d.QueueRows += count;
            d.QueueBytes += bytes;
            RefreshDepths(d);
            d.Idle = false;
            d.Wake.notify_all();
            return;
        }
        // Behind the spool's rows, or more than the queue holds: in order into the spool, by
        // the keeper.
        if (d.Overflow.empty() || (d.OverflowRows + count <= m_options.QueueRows &&
                                   d.OverflowBytes + bytes <= m_options.QueueBytes)) {
            d.Overflow.push_back(std::move(work));
            d.OverflowRows += count;
            d.OverflowBytes += bytes;
            RefreshDepths(d);
            d.KeeperWake.notify_all();
            d.Idle = false;
            d.Wake.notify_all();
            return;
        }
    }
    // The keeper is behind as well (a slow disk): the overflow and these rows go to the spool
    // now, after what the keeper is writing.
    std::lock_guard store(d.StoreMutex);
    // The overflow may have been emptied while the locks were open. The batch is appended to
    // whatever is there now and goes out with it in the same write.
    std::unique_lock lock(d.Mutex);
    d.Overflow.push_back(std::move(work));
    d.OverflowRows += d.Overflow.back().Rows.size();
    SpoolOverflow(d, lock);
}

bool FilterDatabase::HasPendingWork() {
    std::lock_guard lock(m_destinationsMutex);
    for (const auto& [name, destination] : m_destinations) {
        if (destination->Spooled.load() > 0 || destination->Queued.load() > 0) {
            return true;
        }
    }
    return false;
}

std::uint64_t FilterDatabase::SpoolDepth() const {
    std::uint64_t depth = 0;
    for (const DestinationDepth& one : Depths()) {
        depth += one.Spooled;
    }
    return depth;
}

std::uint64_t FilterDatabase::QueueDepth() const {
    std::uint64_t depth = 0;
    for (const DestinationDepth& one : Depths()) {
        depth += one.Queued;
    }
    return depth;
}

// Reads the published depths, so only the map is locked and a destination busy with disk work does
// not hold this up. The type is clamped because it indexes the table of names, and passwords
// inside the data source text are masked for display.
std::vector<DestinationDepth> FilterDatabase::Depths() const {
    std::vector<DestinationDepth> depths;
    std::lock_guard lock(m_destinationsMutex);
    for (const auto& [name, destination] : m_destinations) {
        const SpoolKey& key = destination->Key;
        depths.push_back({std::string(core::kDBTypeNames[static_cast<std::size_t>(
                              std::clamp(key.DBType, 0, kDatabaseTypes - 1))]) +
                              " " + MaskPasswords(key.DataSource) +
                              (key.User.empty() ? std::string() : " (" + key.User + ")"),
                          destination->Queued.load(), destination->Spooled.load()});
    }
    return depths;
}

// Waits until each writer is idle with nothing left in memory, or has ended. Rows in the spool do
// not count against this, so true does not mean that everything reached the database. The deadline
// is common to all destinations, and the first one to miss it gives false.
bool FilterDatabase::WaitSettled(std::chrono::milliseconds wait) const {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::vector<std::shared_ptr<Destination>> all;
    {
        std::lock_guard lock(m_destinationsMutex);
        for (const auto& [name, destination] : m_destinations) {
            all.push_back(destination);
        }
    }
    for (const auto& destination : all) {
        std::unique_lock lock(destination->Mutex);
        if (!destination->Settled.wait_until(lock, deadline, [&] {
                return (destination->Idle && destination->Queue.empty() &&
                        destination->Overflow.empty() && destination->Moving == 0) ||
                       !destination->Running;
            })) {
            return false;
        }
    }
    return true;
}

void FilterDatabase::ReportException(std::string_view what) {
    // The status text sends the reader to the error log, so the error log gets the cause; the
    // status text below replaces the one LogError shows.
    m_diagnostics.LogError(what);
    m_diagnostics.SetStatus(kSent, 0);
    m_diagnostics.ReportToEventLog(what);
}

bool FilterDatabase::ConnectFilter(const processing::FilterDatabaseTarget& target) {
    return m_connections.Connect({target.RuleIndex, target.DBType, std::string(target.DataSource),
                                  std::string(target.User), std::string(target.Password),
                                  target.Slot});
}

int FilterDatabase::ExecuteOnFilter(const processing::FilterDatabaseTarget& target,
                                    std::string_view statement) {
    // Data source, user and password stay empty here; the slot and the rule index are what this
    // call passes on to find the connection.
    const DatabaseTarget t{target.RuleIndex, target.DBType, {}, {}, {}, target.Slot};
    return m_connections.Execute(t, statement) ? 0 : -1;
}

void FilterDatabase::CloseSlotConnection(int slot) {
    m_connections.Close(slot);
}

void FilterDatabase::ReportRejected(const DatabaseTarget& target, const SpoolRow& row,
                                    const OdbcError& error) {
    std::vector<TemplateValue> values;
    for (std::size_t i = 0; i < row.size(); ++i) {
        values.push_back({row[i], true});
    }
    std::vector<std::string> stored;
    // Reserving up front means that adding a string never moves the ones already stored, so
    // anything value.Text refers to in them stays in place until FillForLog has run.
    stored.reserve(row.size());
    for (auto& value : values) {
        if (NeedsEscape(target.DBType, value.Text)) {
            stored.push_back(EscapeForStorage(value.Text, target.DBType));
            value.Text = stored.back();
        }
    }
    std::string text = "#E-Exception DBExecute Error: " + error.Text + ", ";
    text += FillForLog(m_statements.Statement(target.DBType, 1), values);
    m_diagnostics.LogError(text);
}

// Turns the rows into inserts and runs them as one batch. Rows refused by the database are
// reported through the callback and the batch goes on. A statement line that does not fit returns
// rows.size(), which the writer takes as settled, so these rows leave the queue or spool instead
// of coming back for ever.
std::size_t FilterDatabase::WriteRows(ConnectionCheckout& checkout, const DatabaseTarget& target,
                                      const std::vector<SpoolRow>& rows,
                                      const std::function<bool()>& keepGoing,
                                      const std::function<void()>& beforeInsert) {
    if (rows.empty()) {
        return 0;
    }
    const std::string& line = m_statements.Statement(target.DBType, 1);
    SlotDatabase& db = checkout.Db();
    // The statement file's line does not take these values: nothing of this batch can be
    // written, and retrying would fail the same way.
    const auto unfit = [&] {
        ReportException(FormatErrorText(line));
        return rows.size();
    };
    // Read once for the batch; whether a row has a value for each conversion is the row's.
    const Result<StatementFormat> format = ReadStatementFormat(
        line, {.Arguments = std::numeric_limits<std::size_t>::max(), .Specifiers = false});
    if (!format) {
        return unfit();
    }

    // Each row's statement and parameters. Own values (time stamp, peer, names, priority)
    // may stand bare; text and host name always travel as parameters.
    BatchInserts batch;
    // The mask 1U << 2 | 1U << 3 is 12 and marks the positions of text and host name in the row
    // that ValuesOf builds. Changing the order there means changing this mask.
    if (!PrepareInserts(*format, target.DBType, 1U << 2 | 1U << 3, rows, batch)) {
        return unfit();
    }
    // What follows may wait for the database for long: this object's members are read before,
    // and a writer given up meanwhile reports nothing.
    beforeInsert();
    const InsertOutcome outcome = InsertBatch(
        db.Connection, db.Prepared, batch.Rows,
        {.MultiRow = TakesMultiRowInsert(target.DBType), .StopAtRejected = false},
        [&](std::size_t r, const OdbcError& error) {
            if (keepGoing()) {
                ReportRejected(target, rows[r], error);
            }
        },
        keepGoing);
    if (outcome.ConnectionLost) {
        checkout.Lost();
    }
    return outcome.Settled();
}

// Wakes the writers of all destinations with spooled rows, and finds a rule for spools that have
// none yet. The destinations are copied out first, so the map is not locked while each one is
// worked on.
void FilterDatabase::StartIdleSpools() {
    std::vector<std::shared_ptr<Destination>> all;
    {
        std::lock_guard lock(m_destinationsMutex);
        for (const auto& [name, destination] : m_destinations) {
            all.push_back(destination);
        }
    }
    std::shared_ptr<const core::FilterSnapshot> snapshot;
    for (const auto& destination : all) {
        std::lock_guard lock(destination->Mutex);
        if (destination->StoreRows == 0) {
            continue;
        }
        // The idle receiver comes back once a second: the writer tries its spool again.
        destination->Retry = false;
        // The writer is notified before its target is filled in below, but it cannot run on until
        // Mutex is released at the end of this round, so it sees both changes together.
        destination->Idle = false;
        destination->Wake.notify_all();
        if (destination->HasTarget) {
            continue;
        }
        // An earlier run's spool: the first rule that still writes to this destination drains
        // it, with its password.
        if (!snapshot && !(snapshot = m_records.Filters.Snapshot())) {
            return;
        }
        for (const core::FilterSnapshot::Entry& entry : snapshot->Rules) {
            const core::TFilterRecord& rule = entry.Record;
            if (!rule.Active || rule.PerformFunction != core::PerformSendToDatabase) {
                continue;
            }
            const SpoolKey key{rule.DBType, std::string(rule.DBODBCDSN.View()),
                               std::string(rule.DBUser.View())};
            if (!(key == destination->Key)) {
                continue;
            }
            // The spool's key holds no password, so that and the slot come from the matching rule.
            // If no rule matches, HasTarget stays false and the rows remain in the spool.
            destination->Latest = DatabaseTarget{entry.Index,
                                                 rule.DBType,
                                                 key.DataSource,
                                                 key.User,
                                                 std::string(rule.DBPass.View()),
                                                 rule.ConnSlot};
            destination->HasTarget = true;
            break;
        }
    }
}

}  // namespace corvane::database
