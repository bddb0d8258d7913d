// "Send to Database": the rows of filter rules, written through each rule's slot connection.
//
// The receiver hands over a batch of rows (WriteFilterDatabase per message, EndBatch at the end
// of the batch) and goes on: each destination (database type, data source, user) has a writer
// thread of its own with a bounded queue, so that a slow or hung database holds up nothing but
// its own rows. The writer stores a rule's rows in one transaction through a prepared
// statement, and when the transaction fails its rows are tried one by one, so that a bad row
// costs only itself. A row that the database rejects (data, constraint, syntax or rights) goes
// to the error log with its statement.
//
// The order of a destination's rows is: the writer's rows in hand, its queue, its spool file
// (Spool.h), its overflow. A row goes to the overflow when the queue is full or the spool (or
// the overflow) already holds rows; a keeper thread per destination appends the overflow to the
// spool, so that the receiver never waits for a disk. The writer takes the queue first, then
// the spool. Rows that could not reach the database (the connection is away, a statement ran
// past the timeout) go back before the spool's rows; at program end and when a writer is given
// up, whatever is still in memory goes to the spool in that order, so nothing is lost and the
// order holds. The keeper also watches the writer's statement time.
//
// The writer and the keeper run at a lower priority (FilterDatabaseOptions::WriterNice): when
// the processor is short, receiving comes first and rows wait in the queue or the spool.
//
// The parts: SlotConnections (the rules' connections), FilterSpools (the spool files) and the
// row writer (RowWriter.h); this class puts them together for the receiver.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Diagnostics.h"
#include "core/RecordLists.h"
#include "database/FilterSpools.h"
#include "database/Odbc.h"
#include "database/SlotConnections.h"
#include "database/Spool.h"
#include "database/Statements.h"
#include "processing/FilterEngine.h"

namespace corvane::database {

struct FilterDatabaseOptions {
    std::string DataDir;  // where spool files live, with its trailing "/"
    std::uint64_t SpoolLimitBytes = 100ull << 20;
    // While a data source cannot be reached, connecting is tried at most this often; rows in
    // between go to the spool at once.
    std::chrono::milliseconds ReconnectInterval{1000};
    // Rows a transaction takes at most. Each commit waits for the database's log to reach the
    // disk and for the spool's read offset to follow; at a flood's rate, 4,000 rows a commit
    // instead of 1,000 stored a fifth more rows a second.
    std::size_t TransactionRows = 4000;
    // Rows, and bytes of their values, that a destination's queue holds before further rows go
    // to its spool (whichever comes first; an empty queue takes any one batch). The overflow
    // that waits for the keeper holds as much.
    std::size_t QueueRows = 50000;
    std::size_t QueueBytes = 64ull << 20;
    // A statement (or a transaction's commit) running longer counts as a lost connection, and
    // at program end a writer gets this long to finish the transaction in hand.
    std::chrono::milliseconds StatementTimeout{30000};
    // The writer's and keeper's nice value (0 to 19): above the receiver's, which comes first.
    int WriterNice = 19;
};

// What one destination holds back at a moment, for the status line and the counters.
struct DestinationDepth {
    std::string Name;  // "PostgreSQL CrvPostgres (corvane)", a password masked
    std::uint64_t Queued = 0;
    std::uint64_t Spooled = 0;
};

class FilterDatabase final : public processing::FilterDatabaseWriter {
  public:
    // Sets the slot table's close hook, and finds the spool files an earlier run left.
    FilterDatabase(core::SharedRecords& records, const StatementTable& statements,
                   core::Diagnostics& diagnostics, FilterDatabaseOptions options);
    // Stops the writers (each finishes its transaction in hand within the statement timeout;
    // what is still queued goes to the spool) and closes every slot connection it opened; the
    // hook is taken back.
    ~FilterDatabase() override;
    FilterDatabase(const FilterDatabase&) = delete;
    FilterDatabase& operator=(const FilterDatabase&) = delete;

    // Receiver thread. EndBatch hands the batch's rows to the writers (or their keepers) and
    // wakes the writers of idle spools.
    bool WriteFilterDatabase(const syslog::TIdSysLogMessage& message,
                             const processing::FilterDatabaseTarget& target) override;
    void EndBatch() override;
    bool HasPendingWork() override;

    // Receiver thread: the rule's slot holds an open connection afterwards. The connection is
    // opened with the target's data source, user and password, and opened anew when those
    // changed. Reports a failure in the error log.
    bool ConnectFilter(const processing::FilterDatabaseTarget& target);
    // Receiver thread: 0 when the statement ran on the rule's slot connection, else -1.
    int ExecuteOnFilter(const processing::FilterDatabaseTarget& target, std::string_view statement);
    // Any thread: the slot holds no connection afterwards and stays assigned.
    void CloseSlotConnection(int slot);

    // Rows waiting in spools (all destinations).
    std::uint64_t SpoolDepth() const;
    // Rows waiting in the writers' queues and in hand (all destinations).
    std::uint64_t QueueDepth() const;
    // Any thread: each destination's queue and spool depth.
    std::vector<DestinationDepth> Depths() const;
    // Any thread: waits (at most wait) until every writer has done what it can for now: its
    // queue written, its spool drained or its database found away. True when they have.
    bool WaitSettled(std::chrono::milliseconds wait) const;

    // The seven values of a message as the statement takes them: time stamp, peer, text,
    // host name, severity name, facility name, priority.
    using MessageValues = std::array<std::string, 7>;
    MessageValues ValuesOf(const syslog::TIdSysLogMessage& message) const;

  private:
    struct Work {
        DatabaseTarget Rule;
        std::vector<SpoolRow> Rows;
        std::size_t Bytes = 0;  // of the rows' values
    };
    // One destination's writer, its keeper and what they hold. Mutex guards the memory below
    // (never held for a disk or a database call: the receiver takes it); StoreMutex guards the
    // spool file and is taken before Mutex, never by the receiver.
    struct Destination {
        Destination(SpoolKey key, Spool& spool) : Key(std::move(key)), Store(spool) {}
        const SpoolKey Key;
        Spool& Store;
        std::mutex StoreMutex;
        std::mutex Mutex;
        std::condition_variable Wake;        // the writer: work, or stop
        std::condition_variable KeeperWake;  // the keeper: overflow, or stop
        std::condition_variable Settled;     // the writer went idle or ended; rows left memory
        std::deque<Work> Queue;
        std::size_t QueueRows = 0;
        std::deque<Work> Overflow;  // newer than the spool's rows, on their way to it
        std::size_t OverflowRows = 0;
        std::size_t QueueBytes = 0;
        std::size_t OverflowBytes = 0;
        std::size_t Moving = 0;       // rows between memory and the spool file
        std::uint64_t StoreRows = 0;  // the spool's depth, as of its last change
        DatabaseTarget Latest;        // the newest batch's rule: whose credentials drain the spool
        bool HasTarget = false;
        // The rows of the writer's transaction from the queue, kept until it ends; the writer
        // reads them outside the lock (a given-up writer too, so they are copied then), and
        // InHandSettled of them are stored or refused.
        DatabaseTarget InHandRule;
        std::shared_ptr<std::vector<SpoolRow>> InHand;
        std::size_t InHandSettled = 0;
        bool Busy = false;  // in a database call
        std::chrono::steady_clock::time_point BusySince;
        core::SlotConnection* BusyConnection = nullptr;
        int BusySlot = -1;
        std::atomic<std::uint64_t> Generation{0};  // a given-up writer's is behind
        bool Stopping = false;
        bool Running = false;  // the current writer is in its loop
        // Nothing to do until woken: the queue is empty and the spool drained or unreachable.
        bool Idle = true;
        bool Retry = false;  // woken to try the spool again
        std::thread Writer;
        std::thread Keeper;
        std::atomic<std::uint64_t> Queued{0};
        std::atomic<std::uint64_t> Spooled{0};
    };

    Destination& DestinationFor(const DatabaseTarget& target);
    // A new destination's writer and keeper.
    void StartThreads(const std::shared_ptr<Destination>& destination);
    void StartWriter(const std::shared_ptr<Destination>& destination);
    void RunWriter(std::shared_ptr<Destination> destination, std::uint64_t generation);
    void RunKeeper(std::shared_ptr<Destination> destination);
    // Writer thread: stores rows through the target's slot connection; how many are settled.
    std::size_t WriteThrough(Destination& destination, std::uint64_t generation,
                             const DatabaseTarget& target, const std::vector<SpoolRow>& rows);
    // StoreMutex held, lock holds Mutex: the rows in hand and the queue go before the spool's
    // rows. Mutex is let go for the disk and held again on return.
    void SpoolMemory(Destination& destination, std::unique_lock<std::mutex>& lock);
    // StoreMutex held, lock holds Mutex: the overflow goes after the spool's rows. Mutex is let
    // go for the disk and held again on return.
    void SpoolOverflow(Destination& destination, std::unique_lock<std::mutex>& lock);
    // StoreMutex held, lock holds Mutex: the writer's statement ran too long; a new writer
    // takes over.
    void GiveUp(const std::shared_ptr<Destination>& destination, std::unique_lock<std::mutex>& lock,
                std::string_view why);
    void Hand(Work&& work);
    void RefreshDepths(Destination& destination);
    // How many of the rows are settled (stored or refused); the rest wait for the connection.
    std::size_t WriteRows(ConnectionCheckout& checkout, const DatabaseTarget& target,
                          const std::vector<SpoolRow>& rows, const std::function<bool()>& keepGoing,
                          const std::function<void()>& beforeInsert);
    void ReportRejected(const DatabaseTarget& target, const SpoolRow& row, const OdbcError& error);
    void ReportException(std::string_view what);
    void StartIdleSpools();

    core::SharedRecords& m_records;
    const StatementTable& m_statements;
    core::Diagnostics& m_diagnostics;
    const FilterDatabaseOptions m_options;
    std::array<std::string, 12> m_monthNames;
    SlotConnections m_connections;
    FilterSpools m_spools;

    mutable std::mutex m_destinationsMutex;  // the map; receiver adds, any thread reads
    std::map<std::string, std::shared_ptr<Destination>> m_destinations;  // by spool file name

    // Receiver thread only, below.
    std::vector<Work> m_work;  // this batch's rows, per rule slot
    std::map<int, std::size_t> m_workOfSlot;
    std::chrono::steady_clock::time_point m_lastIdleStart{};
};

}  // namespace corvane::database
