// Real record lists and real database tools for the field mapping and database test dialogs:
// monitors with a log format of a given number of fields, and the shipped statement files.
#pragma once

#include <string>

#include "core/RecordLists.h"
#include "core/Records.h"
#include "database/Statements.h"
#include "runtime/DatabaseTools.h"
#include "runtime/RecordsConfiguration.h"
#include "support/DiagnosticsFixture.h"
#include "support/TestSupport.h"

namespace corvane::ui::test {

struct DialogDatabases {
    corvane::test::TempDir dir;
    corvane::test::DiagnosticsFixture fixture{dir.Dir()};
    core::SharedRecords records;
    runtime::LocalRecordsConfiguration configuration{records, dir.Dir(), fixture.diagnostics};
    database::StatementTable statements;
    runtime::LocalDatabaseTools databases{fixture.diagnostics, statements};

    // A monitor of log format formatNumber, which gets fieldCount fields (plus one field of
    // another format), with the connection details given; returns its index.
    int AddMonitor(int formatNumber, int fieldCount, const std::string& dataSource,
                   const std::string& user = "", const std::string& password = "") {
        for (int order = 0; order < fieldCount; ++order) {
            core::TLogFieldRecord field = core::TLogFieldRecord::New();
            field.FormatNumber = formatNumber;
            field.FieldOrder = order;
            (void)configuration.Add(field);
        }
        core::TLogFieldRecord other = core::TLogFieldRecord::New();
        other.FormatNumber = formatNumber + 1000;
        other.FieldOrder = 0;
        (void)configuration.Add(other);
        core::TMonitorRecord monitor = core::TMonitorRecord::New();
        monitor.MonitorDir.Set("/in/");
        monitor.FormatNumber = formatNumber;
        monitor.DBODBCDSN.Set(dataSource);
        monitor.DBUser.Set(user);
        monitor.DBPass.Set(password);
        const Result<int> index = configuration.Add(monitor);
        return index ? *index : -1;
    }
};

}  // namespace corvane::ui::test
