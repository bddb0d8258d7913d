#include "database/FilterDatabase.h"

#include <clocale>
#include <ctime>
#include <exception>
#include <mutex>

#include "database/Connections.h"
#include "database/SqlTemplate.h"
#include "syslog/SyslogNames.h"

namespace corvane::database {

// What a slot holds once its rule used the database.
class SlotDatabase final : public core::SlotConnection {
  public:
    std::mutex Mutex;  // held while a statement runs and while the connection closes
    // Guarded by Mutex:
    OdbcConnection Connection;
    std::string Identity;  // the connection string it was opened with
    bool Closed = false;
    std::map<std::string, std::unique_ptr<PreparedStatement>> Prepared;

    PreparedStatement* Prepare(const std::string& sql, std::optional<OdbcError>& error) {
        auto found = Prepared.find(sql);
        if (found != Prepared.end()) {
            return found->second.get();
        }
        auto statement = Connection.Prepare(sql, error);
        if (!statement) {
            return nullptr;
        }
        // Statements whose text depends on the row (a value inside a longer literal) would
        // pile up: keep a few.
        if (Prepared.size() >= 16) {
            Prepared.clear();
        }
        return Prepared.emplace(sql, std::move(statement)).first->second.get();
    }
};

// A slot connection held for the receiver's use: its mutex is locked while the lease lives.
class FilterDatabase::Lease {
  public:
    Lease(std::shared_ptr<SlotDatabase> connection, bool temporary)
        : m_connection(std::move(connection)),
          m_lock(m_connection->Mutex),
          m_temporary(temporary) {}
    ~Lease() {
        if (m_temporary) {
            // The rule's slot went away while its rows were on their way: this connection
            // served them alone.
            m_connection->Prepared.clear();
            m_connection->Connection.Close();
            m_connection->Closed = true;
        }
    }
    SlotDatabase& Db() { return *m_connection; }
    // The connection broke: it is closed now, so the next use connects anew.
    void Lost() {
        m_connection->Prepared.clear();
        m_connection->Connection.Close();
        m_connection->Closed = true;
    }

  private:
    std::shared_ptr<SlotDatabase> m_connection;
    std::unique_lock<std::mutex> m_lock;
    bool m_temporary;
};

namespace {

// Rows per multi-row insert: 700 parameters for the seven values, well inside every driver's
// limit.
constexpr std::size_t kRowsPerInsert = 100;

constexpr std::string_view kSent =
    "An exception occurred sending to the database, check the error log for more information.";

std::string Filter(int index) {
    return "Filter [" + std::to_string(index) + "]";
}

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
      m_options(std::move(options)) {
    for (int month = 0; month < 12; ++month) {
        std::tm parts{};
        parts.tm_mon = month;
        parts.tm_mday = 1;
        parts.tm_year = 100;
        char buffer[64];
        const std::size_t length = std::strftime(buffer, sizeof buffer, "%b", &parts);
        m_monthNames[static_cast<std::size_t>(month)].assign(buffer, length);
    }
    m_records.Slots.SetCloseHook([this](int, core::SlotConnection& connection) {
        CloseConnection(static_cast<SlotDatabase&>(connection));
    });
    for (SpoolKey& key : Spool::FindExisting(m_options.DataDir)) {
        auto spool = MakeSpool(key);
        std::string error;
        if (spool->OpenExisting(error)) {
            m_spools.emplace(key.FileName(), std::move(spool));
        } else if (!error.empty()) {
            m_diagnostics.LogError(error);
        }
    }
}

FilterDatabase::~FilterDatabase() {
    m_records.Slots.SetCloseHook([](int, core::SlotConnection&) {});
    for (int slot = 0; slot < m_records.Slots.Count(); ++slot) {
        CloseSlotConnection(slot);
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
                {Target{target.RuleIndex, target.DBType, std::string(target.DataSource),
                        std::string(target.User), std::string(target.Password), target.Slot},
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
            WriteWork(work);
        }
        m_work.clear();
        m_workOfSlot.clear();
        DrainIdleSpools();
    } catch (const std::exception& e) {
        m_work.clear();
        m_workOfSlot.clear();
        ReportException(e.what());
    }
}

bool FilterDatabase::HasPendingWork() {
    for (const auto& [name, spool] : m_spools) {
        if (spool->Depth() > 0) {
            return true;
        }
    }
    return false;
}

std::uint64_t FilterDatabase::SpoolDepth() const {
    std::uint64_t depth = 0;
    for (const auto& [name, spool] : m_spools) {
        depth += spool->Depth();
    }
    return depth;
}

void FilterDatabase::ReportException(std::string_view what) {
    // The status text sends the reader to the error log, so the error log gets the cause; the
    // status text below replaces the one LogError shows.
    m_diagnostics.LogError(what);
    m_diagnostics.SetStatus(kSent, 0);
    m_diagnostics.ReportToEventLog(what);
}

void FilterDatabase::ReportConnectFailure(const Target& target, const OdbcError& error) {
    m_diagnostics.LogError("#E-Exception DBConnect Error [" + error.Text + "]");
    m_diagnostics.LogError("#E-Exception Connect Details for Filter # " +
                           std::to_string(target.RuleIndex) + " - ConnectionString [" +
                           MaskPasswords(target.DataSource) + "], DBUser [" + target.User + "]");
    const std::string text =
        "Unable to connect to the database for Filter [" + std::to_string(target.RuleIndex) + "]";
    m_diagnostics.SetStatus(text, 0);
    m_diagnostics.ReportToEventLog(text);
}

std::unique_ptr<FilterDatabase::Lease> FilterDatabase::Acquire(const Target& target, bool quiet) {
    const std::string identity = ConnectionString(target.DataSource, target.User, target.Password);
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto held = std::static_pointer_cast<SlotDatabase>(m_records.Slots.Connection(target.Slot));
        if (held) {
            auto lease = std::make_unique<Lease>(held, false);
            if (!held->Closed && held->Identity == identity && !held->Connection.IsDead()) {
                return lease;
            }
            // Broken, or the rule now names another database: out of the slot with it. (One
            // that the main thread closed is out of the slot already.)
            lease->Lost();
            lease.reset();
            m_records.Slots.TakeConnectionIf(target.Slot, held.get());
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        auto next = m_nextConnect.find(target.Slot);
        if (next != m_nextConnect.end() && now < next->second) {
            return nullptr;  // tried a moment ago; the rows go to the spool meanwhile
        }
        auto fresh = std::make_shared<SlotDatabase>();
        fresh->Identity = identity;
        if (auto error =
                OpenDatabase(fresh->Connection, target.DataSource, target.User, target.Password)) {
            m_nextConnect[target.Slot] = now + m_options.ReconnectInterval;
            if (!quiet) {
                ReportConnectFailure(target, *error);
            }
            return nullptr;
        }
        m_nextConnect.erase(target.Slot);
        m_diagnostics.SetStatus("Database connection successful", 0);
        if (m_records.Slots.Connection(target.Slot) == nullptr &&
            m_records.Slots.SetConnection(target.Slot, fresh)) {
            return std::make_unique<Lease>(fresh, false);
        }
        // The rule's slot was released meanwhile (its rule deleted): serve this batch alone.
        return std::make_unique<Lease>(fresh, true);
    }
    return nullptr;
}

bool FilterDatabase::ConnectFilter(const processing::FilterDatabaseTarget& target) {
    const Target t{target.RuleIndex,
                   target.DBType,
                   std::string(target.DataSource),
                   std::string(target.User),
                   std::string(target.Password),
                   target.Slot};
    if (!m_records.Slots.IsAssigned(t.Slot)) {
        return false;
    }
    m_nextConnect.erase(t.Slot);
    return Acquire(t, false) != nullptr;
}

int FilterDatabase::ExecuteOnFilter(const processing::FilterDatabaseTarget& target,
                                    std::string_view statement) {
    auto held = std::static_pointer_cast<SlotDatabase>(m_records.Slots.Connection(target.Slot));
    if (!held) {
        return -1;
    }
    std::lock_guard lock(held->Mutex);
    if (held->Closed) {
        return -1;
    }
    if (auto error = held->Connection.ExecuteDirect(statement)) {
        std::string text = "#E-Exception DBExecute Error: " + error->Text + ", ";
        text.append(statement);
        m_diagnostics.LogError(text);
        return -1;
    }
    return 0;
}

void FilterDatabase::CloseConnection(SlotDatabase& connection) {
    std::lock_guard lock(connection.Mutex);
    if (connection.Closed) {
        return;
    }
    connection.Closed = true;
    connection.Prepared.clear();
    if (auto error = connection.Connection.Close()) {
        m_diagnostics.LogError("#E-Exception DBClose Error: " + error->Text);
    }
}

void FilterDatabase::CloseSlotConnection(int slot) {
    if (auto taken = std::static_pointer_cast<SlotDatabase>(m_records.Slots.TakeConnection(slot))) {
        CloseConnection(*taken);
    }
}

std::unique_ptr<Spool> FilterDatabase::MakeSpool(SpoolKey key) {
    return std::make_unique<Spool>(m_options.DataDir, std::move(key), m_options.SpoolLimitBytes,
                                   m_diagnostics.Clock(),
                                   [this](std::string_view text) { m_diagnostics.LogError(text); });
}

Spool* FilterDatabase::SpoolFor(const Target& target) {
    SpoolKey key{target.DBType, target.DataSource, target.User};
    std::string name = key.FileName();
    auto found = m_spools.find(name);
    if (found == m_spools.end()) {
        found = m_spools.emplace(name, MakeSpool(std::move(key))).first;
    }
    return found->second.get();
}

void FilterDatabase::SpoolRows(const Target& target, std::vector<SpoolRow> rows) {
    if (rows.empty()) {
        return;
    }
    Spool* spool = SpoolFor(target);
    const std::uint64_t before = spool->Depth();
    const std::uint64_t droppedBefore = spool->Dropped();
    std::string error;
    const std::size_t appended = spool->Append(rows, error);
    if (!error.empty()) {
        m_diagnostics.LogError(error + ": " + std::to_string(rows.size() - appended) + " rows of " +
                               Filter(target.RuleIndex) + " are lost");
    }
    if (before == 0 && spool->Depth() > 0) {
        m_diagnostics.LogError("The database of " + Filter(target.RuleIndex) +
                               " cannot be reached: its rows wait in " + spool->Path());
    }
    if (droppedBefore == 0 && spool->Dropped() > 0) {
        m_diagnostics.LogError("The database spool of " + Filter(target.RuleIndex) + " is full (" +
                               std::to_string(m_options.SpoolLimitBytes) +
                               " bytes): further rows are dropped and counted");
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastDepthStatus >= std::chrono::seconds(1) || before == 0) {
        m_lastDepthStatus = now;
        std::string text = "Database spool of " + Filter(target.RuleIndex) + ": " +
                           std::to_string(spool->Depth()) + " rows waiting";
        if (spool->Dropped() > 0) {
            text += ", " + std::to_string(spool->Dropped()) + " dropped";
        }
        m_diagnostics.SetStatus(text, 0);
    }
}

void FilterDatabase::ReportRejected(const Target& target, const SpoolRow& row,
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

std::size_t FilterDatabase::WriteRows(Lease& lease, const Target& target,
                                      const std::vector<SpoolRow>& rows) {
    const std::string& format = m_statements.Statement(target.DBType, 1);
    SlotDatabase& db = lease.Db();

    // Each row's statement and parameters. Own values (time stamp, peer, names, priority)
    // may stand bare; text and host name always travel as parameters.
    struct Prepared {
        CompiledStatement Statement;
        std::vector<std::string> Stored;
    };
    std::vector<Prepared> prepared(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        Prepared& p = prepared[r];
        p.Stored.reserve(rows[r].size());
        std::vector<TemplateValue> values;
        for (std::size_t i = 0; i < rows[r].size(); ++i) {
            const std::string& value = rows[r][i];
            p.Stored.push_back(
                NeedsEscape(target.DBType, value) ? EscapeForStorage(value, target.DBType) : value);
        }
        for (std::size_t i = 0; i < p.Stored.size(); ++i) {
            values.push_back({p.Stored[i], i == 2 || i == 3});
        }
        if (auto error = CompileTemplate(format, values, p.Statement)) {
            // The statement file's line does not take these values: nothing of this batch
            // can be written, and retrying would fail the same way.
            ReportException(*error);
            return rows.size();
        }
    }
    const auto execute = [&](std::size_t r) -> std::optional<OdbcError> {
        std::optional<OdbcError> error;
        PreparedStatement* statement = db.Prepare(prepared[r].Statement.Sql, error);
        if (statement == nullptr) {
            return error;
        }
        std::vector<Param> params;
        params.reserve(prepared[r].Statement.Params.size());
        for (int index : prepared[r].Statement.Params) {
            params.push_back({prepared[r].Stored[static_cast<std::size_t>(index)], false});
        }
        return statement->Execute(params);
    };

    if (rows.size() > 1) {
        bool failed = false;
        std::optional<OdbcError> error = db.Connection.SetAutoCommit(false);
        // Rows of one statement text (the usual case) go as one array of parameter sets.
        bool oneText = true;
        for (std::size_t r = 1; oneText && r < rows.size(); ++r) {
            oneText = prepared[r].Statement.Sql == prepared[0].Statement.Sql;
        }
        PreparedStatement* statement = nullptr;
        if (!error && oneText) {
            statement = db.Prepare(prepared[0].Statement.Sql, error);
        }
        // MySQL/MariaDB, SQLite and PostgreSQL store many rows with one multi-row insert: one
        // round trip per chunk rather than per row, which the server databases need to keep
        // up with a flood.
        const bool multiRow = target.DBType >= 2 && target.DBType <= 4 && oneText &&
                              !MultiRowInsert(prepared[0].Statement.Sql, 2).empty();
        for (std::size_t first = 0; !error && multiRow && first < rows.size();
             first += kRowsPerInsert) {
            const std::size_t count = std::min(kRowsPerInsert, rows.size() - first);
            PreparedStatement* chunk =
                db.Prepare(MultiRowInsert(prepared[0].Statement.Sql, count), error);
            if (chunk == nullptr) {
                break;
            }
            std::vector<Param> params;
            for (std::size_t r = first; r < first + count; ++r) {
                for (int index : prepared[r].Statement.Params) {
                    params.push_back({prepared[r].Stored[static_cast<std::size_t>(index)], false});
                }
            }
            error = chunk->Execute(params);
        }
        if (!error && !multiRow && statement != nullptr) {
            std::vector<std::vector<Param>> sets(rows.size());
            for (std::size_t r = 0; r < rows.size(); ++r) {
                for (int index : prepared[r].Statement.Params) {
                    sets[r].push_back({prepared[r].Stored[static_cast<std::size_t>(index)], false});
                }
            }
            error = statement->ExecuteMany(sets);
        }
        for (std::size_t r = 0; !error && !oneText && r < rows.size(); ++r) {
            error = execute(r);
        }
        if (!error) {
            error = db.Connection.Commit();
        }
        if (error) {
            failed = true;
            db.Connection.Rollback();
        }
        db.Connection.SetAutoCommit(true);
        if (!failed) {
            return rows.size();
        }
        if (error->IsConnectionLost() || db.Connection.IsDead()) {
            lease.Lost();
            return 0;
        }
        // Some row spoilt the transaction: each on its own now, so that only it is lost.
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (auto error = execute(r)) {
            if (error->IsConnectionLost() || db.Connection.IsDead()) {
                lease.Lost();
                return r;
            }
            ReportRejected(target, rows[r], *error);
        }
    }
    return rows.size();
}

bool FilterDatabase::DrainSpool(Lease& lease, const Target& target, Spool& spool) {
    std::vector<SpoolRow> rows;
    while (spool.Depth() > 0) {
        std::string error;
        if (!spool.Peek(m_options.TransactionRows, rows, error)) {
            m_diagnostics.LogError(error);
            return false;
        }
        if (rows.empty()) {
            break;
        }
        const std::size_t settled = WriteRows(lease, target, rows);
        if (!spool.Consume(settled, error)) {
            m_diagnostics.LogError(error);
        }
        if (settled < rows.size()) {
            return false;
        }
    }
    std::string text = "The database spool of " + Filter(target.RuleIndex) +
                       " is empty again: every waiting row is stored";
    if (spool.Damaged() > 0) {
        text += "; " + std::to_string(spool.Damaged()) + " damaged rows were skipped";
        spool.ResetDamaged();
    }
    if (spool.Dropped() > 0) {
        text +=
            "; " + std::to_string(spool.Dropped()) + " rows were dropped while the spool was full";
        spool.ResetDropped();
    }
    m_diagnostics.LogError(text);
    return true;
}

void FilterDatabase::WriteWork(Work& work) {
    const Target& target = work.Rule;
    Spool* spool = SpoolFor(target);
    const bool waiting = spool->Depth() > 0;
    // While rows wait, connecting is quiet: the failure was reported when the spool started.
    auto lease = Acquire(target, waiting);
    if (!lease) {
        SpoolRows(target, std::move(work.Rows));
        return;
    }
    if (waiting && !DrainSpool(*lease, target, *spool)) {
        SpoolRows(target, std::move(work.Rows));
        return;
    }
    if (work.Rows.empty()) {
        return;
    }
    const std::size_t settled = WriteRows(*lease, target, work.Rows);
    if (settled < work.Rows.size()) {
        SpoolRows(target, std::vector<SpoolRow>(
                              std::make_move_iterator(work.Rows.begin() +
                                                      static_cast<std::ptrdiff_t>(settled)),
                              std::make_move_iterator(work.Rows.end())));
    }
}

void FilterDatabase::DrainIdleSpools() {
    if (!HasPendingWork()) {
        return;
    }
    const auto snapshot = m_records.Filters.Snapshot();
    if (!snapshot) {
        return;
    }
    for (auto& [name, spool] : m_spools) {
        if (spool->Depth() == 0) {
            continue;
        }
        // The first rule that still writes to this destination drains it, with its password.
        for (const core::FilterSnapshot::Entry& entry : snapshot->Rules) {
            const core::TFilterRecord& rule = entry.Record;
            if (!rule.Active || rule.PerformFunction != core::PerformSendToDatabase) {
                continue;
            }
            const SpoolKey key{rule.DBType, std::string(rule.DBODBCDSN.View()),
                               std::string(rule.DBUser.View())};
            if (!(key == spool->Key())) {
                continue;
            }
            Work work{Target{entry.Index, rule.DBType, key.DataSource, key.User,
                             std::string(rule.DBPass.View()), rule.ConnSlot},
                      {}};
            WriteWork(work);
            break;
        }
    }
}

}  // namespace corvane::database
