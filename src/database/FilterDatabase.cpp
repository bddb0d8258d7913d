#include "database/FilterDatabase.h"

#include <algorithm>
#include <clocale>
#include <ctime>
#include <exception>
#include <limits>

#include "database/Connections.h"
#include "database/RowWriter.h"
#include "database/SqlTemplate.h"
#include "syslog/SyslogNames.h"

namespace corvane::database {

namespace {

constexpr std::string_view kSent =
    "An exception occurred sending to the database, check the error log for more information.";

std::string TwoDigits(int value) {
    std::string out = std::to_string(value);
    return out.size() < 2 ? "0" + out : out;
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
        destination->Spooled = spool->Depth();
        m_destinations.emplace(spool->Key().FileName(), destination);
        StartWriter(destination);
    }
}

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
    }
    // Each writer ends its transaction in hand; one that cannot within the timeout is given up.
    const auto deadline = std::chrono::steady_clock::now() + m_options.StatementTimeout;
    for (const auto& destination : all) {
        std::unique_lock lock(destination->Mutex);
        if (!destination->Settled.wait_until(lock, deadline,
                                             [&] { return !destination->Running; })) {
            GiveUp(destination, "at program end");
        }
        // What is still queued waits in the spool for the next start.
        SpoolMemory(*destination);
        std::thread writer = std::move(destination->Writer);
        lock.unlock();
        if (writer.joinable()) {
            writer.join();
        }
    }
}

FilterDatabase::Destination& FilterDatabase::DestinationFor(const DatabaseTarget& target) {
    SpoolKey key{target.DBType, target.DataSource, target.User};
    const std::string name = key.FileName();
    std::lock_guard lock(m_destinationsMutex);
    auto found = m_destinations.find(name);
    if (found == m_destinations.end()) {
        Spool& spool = m_spools.For(key);
        auto destination = std::make_shared<Destination>(std::move(key), spool);
        found = m_destinations.emplace(name, destination).first;
        StartWriter(destination);
    }
    return *found->second;
}

void FilterDatabase::StartWriter(const std::shared_ptr<Destination>& destination) {
    // Locked by the caller, or not yet shared.
    destination->Running = true;
    destination->Writer =
        std::thread(&FilterDatabase::RunWriter, this, destination, destination->Generation.load());
}

void FilterDatabase::RefreshDepths(Destination& destination) {
    destination.Queued = destination.QueueRows + destination.InHand.Rows.size();
    destination.Spooled = destination.Store.Depth();
}

void FilterDatabase::SpoolMemory(Destination& destination) {
    std::vector<SpoolRow> rows = std::move(destination.InHand.Rows);
    int ruleIndex = destination.InHand.Rule.RuleIndex;
    destination.InHand.Rows.clear();
    for (Work& work : destination.Queue) {
        if (ruleIndex < 0) {
            ruleIndex = work.Rule.RuleIndex;
        }
        rows.insert(rows.end(), std::make_move_iterator(work.Rows.begin()),
                    std::make_move_iterator(work.Rows.end()));
    }
    destination.Queue.clear();
    destination.QueueRows = 0;
    m_spools.KeepFirst(destination.Store, ruleIndex, rows);
    RefreshDepths(destination);
}

void FilterDatabase::GiveUp(const std::shared_ptr<Destination>& destination, std::string_view why) {
    Destination& d = *destination;
    ++d.Generation;
    const int ruleIndex = d.InHand.Rows.empty() ? d.Latest.RuleIndex : d.InHand.Rule.RuleIndex;
    m_diagnostics.LogError(
        "A statement for the database of Filter [" + std::to_string(ruleIndex) +
        "] ran longer than " + std::to_string(m_options.StatementTimeout.count() / 1000) + " s " +
        std::string(why) + ": its connection is dropped and its rows wait in the spool");
    SpoolMemory(d);
    // The hung connection leaves the slot, so that the next writer opens a new one; it closes
    // when its statement returns at last.
    if (d.BusyConnection != nullptr) {
        m_records.Slots.TakeConnectionIf(d.BusySlot, d.BusyConnection);
    }
    d.Busy = false;
    d.BusyConnection = nullptr;
    d.Running = false;
    if (d.Writer.joinable()) {
        d.Writer.detach();
    }
    if (!d.Stopping) {
        d.Idle = false;
        StartWriter(destination);
    }
}

void FilterDatabase::CheckTimeouts() {
    std::vector<std::shared_ptr<Destination>> all;
    {
        std::lock_guard lock(m_destinationsMutex);
        for (const auto& [name, destination] : m_destinations) {
            all.push_back(destination);
        }
    }
    const auto now = std::chrono::steady_clock::now();
    for (const auto& destination : all) {
        std::lock_guard lock(destination->Mutex);
        if (destination->Busy && now - destination->BusySince > m_options.StatementTimeout) {
            GiveUp(destination, "");
        }
    }
}

void FilterDatabase::RunWriter(std::shared_ptr<Destination> destination, std::uint64_t generation) {
    Destination& d = *destination;
    const auto current = [&] { return d.Generation.load() == generation; };
    std::unique_lock lock(d.Mutex);
    const auto goIdle = [&] {
        d.Idle = true;
        d.Settled.notify_all();
        d.Wake.wait(lock, [&] { return !current() || d.Stopping || !d.Idle; });
    };
    while (current() && !d.Stopping) {
        if (!d.Queue.empty()) {
            // A transaction of the oldest rule's rows, as many batches as fit.
            Work& front = d.Queue.front();
            d.InHand.Rule = front.Rule;
            d.InHand.Rows = std::move(front.Rows);
            d.Queue.pop_front();
            while (!d.Queue.empty() && d.Queue.front().Rule.Slot == d.InHand.Rule.Slot &&
                   d.InHand.Rows.size() + d.Queue.front().Rows.size() <=
                       m_options.TransactionRows) {
                d.InHand.Rule = d.Queue.front().Rule;
                for (SpoolRow& row : d.Queue.front().Rows) {
                    d.InHand.Rows.push_back(std::move(row));
                }
                d.Queue.pop_front();
            }
            d.QueueRows -= std::min(d.QueueRows, d.InHand.Rows.size());
            const DatabaseTarget target = d.InHand.Rule;
            const std::vector<SpoolRow> rows = d.InHand.Rows;
            RefreshDepths(d);
            lock.unlock();
            const std::size_t settled = WriteThrough(d, generation, target, rows);
            lock.lock();
            if (!current()) {
                return;  // given up: its rows are in the spool already
            }
            if (settled < rows.size()) {
                // The database is away: these rows and the queue's wait in the spool, before
                // what it holds.
                d.InHand.Rows.erase(d.InHand.Rows.begin(),
                                    d.InHand.Rows.begin() + static_cast<std::ptrdiff_t>(settled));
                SpoolMemory(d);
                goIdle();
                continue;
            }
            d.InHand.Rows.clear();
            RefreshDepths(d);
            continue;
        }
        if (d.Store.Depth() > 0 && d.HasTarget && !d.Retry) {
            // Retry is set while the spool waits for its database: the next wake tries again.
            std::vector<SpoolRow> rows;
            std::string error;
            if (!d.Store.Peek(m_options.TransactionRows, rows, error)) {
                m_diagnostics.LogError(error);
                d.Retry = true;
                continue;
            }
            if (rows.empty()) {
                RefreshDepths(d);
                continue;
            }
            const DatabaseTarget target = d.Latest;
            lock.unlock();
            const std::size_t settled = WriteThrough(d, generation, target, rows);
            lock.lock();
            if (!current()) {
                return;
            }
            if (!d.Store.Consume(settled, error)) {
                m_diagnostics.LogError(error);
            }
            if (d.Store.Depth() == 0) {
                m_spools.ReportEmpty(d.Store, target.RuleIndex);
            }
            RefreshDepths(d);
            if (settled < rows.size()) {
                d.Retry = true;
            }
            continue;
        }
        goIdle();
    }
    if (current()) {
        d.Running = false;
        d.Settled.notify_all();
    }
}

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
            quiet = destination.Store.Depth() > 0;
            destination.Busy = true;
            destination.BusySince = std::chrono::steady_clock::now();
        }
        auto checkout = m_connections.Checkout(target, quiet);
        std::size_t settled = 0;
        if (checkout) {
            settled = WriteRows(*checkout, target, rows, current, [&] {
                std::lock_guard lock(destination.Mutex);
                destination.BusyConnection = &checkout->Db();
                destination.BusySlot = target.Slot;
            });
        }
        std::lock_guard lock(destination.Mutex);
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
    std::string stamp = TwoDigits(t.day) + " ";
    stamp += (t.month >= 1 && t.month <= 12) ? m_monthNames[static_cast<std::size_t>(t.month - 1)]
                                             : std::string("???");
    char rest[32];
    std::snprintf(rest, sizeof rest, " %04d %02d:%02d:%02d.%03d", t.year, t.hour, t.minute,
                  t.second, t.millisecond);
    stamp += rest;
    return {std::move(stamp),
            message.Peer(),
            message.Msg.Text,
            message.Hostname(),
            std::string(syslog::SeverityName(message.Severity())),
            std::string(syslog::FacilityName(message.Facility())),
            std::to_string(message.Pri())};
}

bool FilterDatabase::WriteFilterDatabase(const syslog::TIdSysLogMessage& message,
                                         const processing::FilterDatabaseTarget& target) {
    try {
        auto [at, added] = m_workOfSlot.try_emplace(target.Slot, m_work.size());
        if (added) {
            m_work.push_back(
                {DatabaseTarget{target.RuleIndex, target.DBType, std::string(target.DataSource),
                                std::string(target.User), std::string(target.Password),
                                target.Slot},
                 {}});
        }
        Work& work = m_work[at->second];
        // The latest values of the rule win (an edit between two messages of one batch).
        work.Rule.RuleIndex = target.RuleIndex;
        MessageValues values = ValuesOf(message);
        work.Rows.emplace_back(std::make_move_iterator(values.begin()),
                               std::make_move_iterator(values.end()));
        return true;
    } catch (const std::exception& e) {
        ReportException(e.what());
        return false;
    }
}

void FilterDatabase::EndBatch() {
    try {
        for (Work& work : m_work) {
            Hand(work);
        }
        m_work.clear();
        m_workOfSlot.clear();
        CheckTimeouts();
        StartIdleSpools();
    } catch (const std::exception& e) {
        m_work.clear();
        m_workOfSlot.clear();
        ReportException(e.what());
    }
}

void FilterDatabase::Hand(const Work& work) {
    Destination& d = DestinationFor(work.Rule);
    std::lock_guard lock(d.Mutex);
    d.Latest = work.Rule;
    d.HasTarget = true;
    if (d.Store.Depth() > 0 || d.QueueRows + work.Rows.size() > m_options.QueueRows) {
        // Behind the spool's rows, or more than the queue holds: in order into the spool.
        m_spools.Keep(d.Store, work.Rule.RuleIndex, work.Rows, d.Store.Depth() == 0);
    } else {
        d.Queue.push_back(work);
        d.QueueRows += work.Rows.size();
    }
    RefreshDepths(d);
    d.Retry = false;
    d.Idle = false;
    d.Wake.notify_all();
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
                return (destination->Idle && destination->Queue.empty()) || !destination->Running;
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
    std::vector<CompiledStatement> compiled(rows.size());
    std::vector<std::vector<std::string>> stored(rows.size());
    std::vector<InsertRow> inserts(rows.size());
    std::vector<TemplateValue> values;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::vector<std::string>& kept = stored[r];
        kept.reserve(rows[r].size());
        for (const std::string& value : rows[r]) {
            kept.push_back(
                NeedsEscape(target.DBType, value) ? EscapeForStorage(value, target.DBType) : value);
        }
        values.clear();
        for (std::size_t i = 0; i < kept.size(); ++i) {
            values.push_back({kept[i], i == 2 || i == 3});
        }
        if (!CompileTemplate(*format, values, compiled[r])) {
            return unfit();
        }
        inserts[r].Sql = compiled[r].Sql;
        inserts[r].Params.reserve(compiled[r].Params.size());
        for (int index : compiled[r].Params) {
            inserts[r].Params.push_back({kept[static_cast<std::size_t>(index)], false});
        }
    }
    // What follows may wait for the database for long: this object's members are read before,
    // and a writer given up meanwhile reports nothing.
    beforeInsert();
    const InsertOutcome outcome = InsertBatch(
        db.Connection, db.Prepared, inserts,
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
        if (destination->Store.Depth() == 0) {
            continue;
        }
        // The idle receiver comes back once a second: the writer tries its spool again.
        destination->Retry = false;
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
