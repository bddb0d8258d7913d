// Writes a data directory for running the real program under bench/database_vs_rsyslog.sh and
// ../shared/bench/bench.sh: the settings, the shipped statement files and the filter rules.
//
//   build/bench/dbprep_driver DATADIR [--database DSN] [--file LOGDIR] [--rcvbuf BYTES]
//                             [--link PATH] [--config KEY=VALUE]...
//
// --database: a "Send to Database" rule (PostgreSQL, the data source DSN, no user or password
//   in the rule: they stay in the data source) for every message from 127.0.0.1; it stops
//   processing unless a file rule follows.
// --file: then a "Save to Log File" rule (LOGDIR, split by day) for the same messages, which
//   stops; --link makes PATH a hard link of today's log file, as ../shared/bench counts it.
// --config: one more line of the [Config] section (for trying a setting under load).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/RecordFiles.h"
#include "core/RecordLists.h"
#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "platform/UserInteraction.h"

using namespace corvane;

namespace {

bool Copy(const std::string& from, const std::string& to) {
    std::FILE* in = std::fopen(from.c_str(), "rb");
    std::FILE* out = in ? std::fopen(to.c_str(), "wb") : nullptr;
    bool ok = in && out;
    char buffer[8192];
    for (std::size_t n; ok && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
        ok = std::fwrite(buffer, 1, n, out) == n;
    }
    if (in) {
        std::fclose(in);
    }
    if (out) {
        ok = std::fclose(out) == 0 && ok;
    }
    if (!ok) {
        std::fprintf(stderr, "dbprep: cannot copy %s to %s: %s\n", from.c_str(), to.c_str(),
                     std::strerror(errno));
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s DATADIR [--database DSN] [--file LOGDIR] [--rcvbuf BYTES] "
                     "[--link PATH] [--config KEY=VALUE]...\n",
                     argv[0]);
        return 2;
    }
    std::string dataDir = argv[1];
    if (!dataDir.ends_with("/")) {
        dataDir += "/";
    }
    std::string dataSource, logDir, rcvbuf, link;
    std::vector<std::string> settings;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--config") {
            settings.emplace_back(argv[i + 1]);
            continue;
        }
        (option == "--database" ? dataSource
         : option == "--file"   ? logDir
         : option == "--rcvbuf" ? rcvbuf
                                : link) = argv[i + 1];
    }
    ::mkdir(dataDir.c_str(), 0755);
    std::FILE* ini = std::fopen((dataDir + "CORVANE.INI").c_str(), "w");
    if (!ini) {
        std::fprintf(stderr, "dbprep: cannot write %sCORVANE.INI: %s\n", dataDir.c_str(),
                     std::strerror(errno));
        return 1;
    }
    std::fprintf(ini, "[Config]\nOPEN_NEW_LOG_WINDOW=0\n");
    if (!rcvbuf.empty()) {
        std::fprintf(ini, "RX_BUFFER_BYTES=%s\n", rcvbuf.c_str());
    }
    for (const std::string& line : settings) {
        std::fprintf(ini, "%s\n", line.c_str());
    }
    std::fclose(ini);
    for (const char* name : {"MYSQL.DB", "SQLITE.DB", "POSTGRESQL.DB"}) {
        if (!Copy(std::string(CORVANE_SOURCE_DIR) + "/data/" + name, dataDir + name)) {
            return 1;
        }
    }

    platform::SystemClock clock;
    platform::RecordingEventLog eventLog;
    platform::ConsoleInteraction interaction;
    core::Diagnostics diagnostics(dataDir, clock, eventLog, interaction);
    core::SharedRecords records;
    auto add = [&](auto fill) {
        const int index = records.Filters.AddFilter();
        core::TFilterRecord rule = *records.Filters.Get(index);
        rule.Active = true;
        rule.MatchWhat = core::MatchPeerHost;
        rule.MatchType = core::MatchExactString;
        rule.MatchText.Set("127.0.0.1");
        fill(rule);
        records.Filters.Set(index, rule);
    };
    if (!dataSource.empty()) {
        add([&](core::TFilterRecord& rule) {
            rule.PerformFunction = core::PerformSendToDatabase;
            rule.StopIfFound = logDir.empty();
            rule.DBType = core::DBPostgreSQL;
            rule.DBODBCDSN.Set(dataSource);
        });
    }
    if (!logDir.empty()) {
        ::mkdir(logDir.c_str(), 0755);
        add([&](core::TFilterRecord& rule) {
            rule.PerformFunction = core::PerformSaveToLogFile;
            rule.StopIfFound = true;
            rule.SplitLog = core::SplitDay;
            rule.LogFileDir.Set(logDir);
        });
    }
    if (!core::SaveFilters(dataDir, records.Filters, diagnostics)) {
        std::fprintf(stderr, "dbprep: cannot write the rules in %s\n", dataDir.c_str());
        return 1;
    }
    if (!link.empty() && !logDir.empty()) {
        const std::time_t now = std::time(nullptr);
        std::tm parts{};
        ::localtime_r(&now, &parts);
        char name[16];
        std::strftime(name, sizeof name, "%Y%m%d", &parts);
        const std::string today = logDir + "/" + name + ".LOG";
        if (std::FILE* touch = std::fopen(today.c_str(), "ab")) {
            std::fclose(touch);
        }
        if (::link(today.c_str(), link.c_str()) != 0) {
            std::fprintf(stderr, "dbprep: cannot link %s to %s: %s\n", link.c_str(), today.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    return 0;
}
