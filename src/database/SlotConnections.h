// The connections of "Send to Database" rules, one per rule slot (core::SlotTable).
//
// A slot's connection is used by the receiver thread and closed by the main thread (the filters
// editor, a deleted rule, program end): its own mutex serialises the two, so a connection is
// never closed while a statement runs on it. The receiver holds a connection through a
// ConnectionCheckout, which keeps that mutex locked while it lives.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/Diagnostics.h"
#include "core/RecordLists.h"
#include "database/Odbc.h"
#include "database/RowWriter.h"
#include "platform/Status.h"

namespace corvane::database {

// Where a rule's rows go, with the rule's credentials.
struct DatabaseTarget {
    int RuleIndex = -1;
    int DBType = 0;
    std::string DataSource;
    std::string User;
    std::string Password;
    int Slot = -1;
};

// What a slot holds once its rule used the database.
class SlotDatabase final : public core::SlotConnection {
  public:
    std::mutex Mutex;  // held while a statement runs and while the connection closes
    // Guarded by Mutex:
    OdbcConnection Connection;
    std::string Identity;  // the connection string it was opened with
    bool Closed = false;
    PreparedStatements Prepared;

    // Forgets the statements and closes the connection; Closed afterwards.
    std::optional<OdbcError> CloseNow();
};

// A slot connection held for the receiver's use: its mutex is locked while the checkout lives.
class ConnectionCheckout {
  public:
    // A temporary connection serves one batch alone and is closed at the end of it.
    ConnectionCheckout(std::shared_ptr<SlotDatabase> connection, bool temporary);
    ~ConnectionCheckout();
    ConnectionCheckout(const ConnectionCheckout&) = delete;
    ConnectionCheckout& operator=(const ConnectionCheckout&) = delete;

    SlotDatabase& Db() { return *m_connection; }
    // The connection broke: it is closed now, so the next use connects anew.
    void Lost();

  private:
    std::shared_ptr<SlotDatabase> m_connection;
    std::unique_lock<std::mutex> m_lock;
    bool m_temporary;
};

class SlotConnections {
  public:
    // Sets the slot table's close hook.
    SlotConnections(core::SharedRecords& records, core::Diagnostics& diagnostics,
                    std::chrono::milliseconds reconnectInterval);
    // Takes the hook back and closes every slot connection.
    ~SlotConnections();
    SlotConnections(const SlotConnections&) = delete;
    SlotConnections& operator=(const SlotConnections&) = delete;

    // Any thread (one at a time per slot): the target's open connection, opened with its data
    // source, user and password (anew when those changed); nullptr when it cannot be opened, or
    // when connecting failed less than the reconnect interval ago. A failure goes to the error log
    // unless quiet.
    std::unique_ptr<ConnectionCheckout> Checkout(const DatabaseTarget& target, bool quiet);
    // Receiver thread: connects now, even within the reconnect interval; false when the slot
    // is not assigned or the connection cannot be opened.
    bool Connect(const DatabaseTarget& target);
    // Receiver thread: runs the statement on the slot's open connection; a failure goes to the
    // error log.
    Status Execute(const DatabaseTarget& target, std::string_view statement);
    // Any thread: the slot holds no connection afterwards and stays assigned.
    void Close(int slot);

  private:
    void ReportConnectFailure(const DatabaseTarget& target, const std::string& error);
    void CloseConnection(SlotDatabase& connection);

    core::SharedRecords& m_records;
    core::Diagnostics& m_diagnostics;
    const std::chrono::milliseconds m_reconnectInterval;
    std::mutex m_nextMutex;
    std::map<int, std::chrono::steady_clock::time_point> m_nextConnect;  // by slot
};

}  // namespace corvane::database
