#include "database/FilterDatabase.h"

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
}

FilterDatabase::~FilterDatabase() = default;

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
    return m_spools.HasWaitingRows();
}

std::uint64_t FilterDatabase::SpoolDepth() const {
    return m_spools.Depth();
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
                                      const std::vector<SpoolRow>& rows) {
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
    const InsertOutcome outcome = InsertBatch(
        db.Connection, db.Prepared, inserts,
        {.MultiRow = TakesMultiRowInsert(target.DBType), .StopAtRejected = false},
        [&](std::size_t r, const OdbcError& error) { ReportRejected(target, rows[r], error); });
    if (outcome.ConnectionLost) {
        checkout.Lost();
    }
    return outcome.Settled();
}

void FilterDatabase::WriteWork(Work& work) {
    const DatabaseTarget& target = work.Rule;
    Spool& spool = m_spools.For({target.DBType, target.DataSource, target.User});
    const bool waiting = spool.Depth() > 0;
    // While rows wait, connecting is quiet: the failure was reported when the spool started.
    auto checkout = m_connections.Checkout(target, waiting);
    if (!checkout) {
        m_spools.Keep(spool, target.RuleIndex, std::move(work.Rows));
        return;
    }
    if (waiting && !m_spools.Drain(spool, target.RuleIndex, m_options.TransactionRows,
                                   [&](const std::vector<SpoolRow>& rows) {
                                       return WriteRows(*checkout, target, rows);
                                   })) {
        m_spools.Keep(spool, target.RuleIndex, std::move(work.Rows));
        return;
    }
    if (work.Rows.empty()) {
        return;
    }
    const std::size_t settled = WriteRows(*checkout, target, work.Rows);
    if (settled < work.Rows.size()) {
        m_spools.Keep(
            spool, target.RuleIndex,
            std::vector<SpoolRow>(
                std::make_move_iterator(work.Rows.begin() + static_cast<std::ptrdiff_t>(settled)),
                std::make_move_iterator(work.Rows.end())));
    }
}

void FilterDatabase::DrainIdleSpools() {
    if (!m_spools.HasWaitingRows()) {
        return;
    }
    const auto snapshot = m_records.Filters.Snapshot();
    if (!snapshot) {
        return;
    }
    for (Spool* spool : m_spools.Waiting()) {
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
            Work work{DatabaseTarget{entry.Index, rule.DBType, key.DataSource, key.User,
                                     std::string(rule.DBPass.View()), rule.ConnSlot},
                      {}};
            WriteWork(work);
            break;
        }
    }
}

}  // namespace corvane::database
