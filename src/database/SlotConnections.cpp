/*
 * Keeps an open database connection in a rule's slot between batches and lends it out under its
 * mutex. Checkout takes the connection from the slot table, tests it, and opens a new one when it
 * is missing, closed, dead or meant for another database. The returned ConnectionCheckout holds
 * the mutex until it is destroyed, so Execute and CloseConnection wait for a batch in progress.
 * Closing marks the shared object Closed, which tells a thread that was waiting for the mutex not
 * to use it.
 */
#include "database/SlotConnections.h"

#include "database/Connections.h"

namespace corvane::database {

// Prepared statements go before the connection, because they live no longer than it does. Closed
// is set even if the disconnect then reports an error.
std::optional<OdbcError> SlotDatabase::CloseNow() {
    Closed = true;
    Prepared.Clear();
    return Connection.Close();
}

// Waits here while another thread has the connection checked out.
ConnectionCheckout::ConnectionCheckout(std::shared_ptr<SlotDatabase> connection, bool temporary)
    : m_connection(std::move(connection)), m_lock(m_connection->Mutex), m_temporary(temporary) {}

// The lock is a member, so it is still held while this body closes the connection.
ConnectionCheckout::~ConnectionCheckout() {
    if (m_temporary) {
        // The rule's slot went away while its rows were on their way: this connection served
        // them alone.
        m_connection->CloseNow();
    }
}

// The closed object stays in its slot; the next Checkout sees Closed and replaces it.
void ConnectionCheckout::Lost() {
    m_connection->CloseNow();
}

SlotConnections::SlotConnections(core::SharedRecords& records, core::Diagnostics& diagnostics,
                                 std::chrono::milliseconds reconnectInterval)
    : m_records(records), m_diagnostics(diagnostics), m_reconnectInterval(reconnectInterval) {
    m_records.Slots.SetCloseHook([this](int, core::SlotConnection& connection) {
        CloseConnection(static_cast<SlotDatabase&>(connection));
    });
}

SlotConnections::~SlotConnections() {
    // The installed hook captures this object, so it is replaced before the object goes away.
    m_records.Slots.SetCloseHook([](int, core::SlotConnection&) {});
    for (int slot = 0; slot < m_records.Slots.Count(); ++slot) {
        Close(slot);
    }
}

void SlotConnections::ReportConnectFailure(const DatabaseTarget& target, const std::string& error) {
    m_diagnostics.LogError("#E-Exception DBConnect Error [" + error + "]");
    m_diagnostics.LogError("#E-Exception Connect Details for Filter # " +
                           std::to_string(target.RuleIndex) + " - ConnectionString [" +
                           MaskPasswords(target.DataSource) + "], DBUser [" + target.User + "]");
    const std::string text =
        "Unable to connect to the database for Filter [" + std::to_string(target.RuleIndex) + "]";
    m_diagnostics.SetStatus(text, 0);
    m_diagnostics.ReportToEventLog(text);
}

std::unique_ptr<ConnectionCheckout> SlotConnections::Checkout(const DatabaseTarget& target,
                                                              bool quiet) {
    const std::string identity = ConnectionString(target.DataSource, target.User, target.Password);
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto held = std::static_pointer_cast<SlotDatabase>(m_records.Slots.Connection(target.Slot));
        if (held) {
            auto checkout = std::make_unique<ConnectionCheckout>(held, false);
            // Tested under the mutex, since another thread may have closed it during the wait.
            // Identity covers user and password too, so a changed password also leads to a new
            // connection.
            if (!held->Closed && held->Identity == identity && !held->Connection.IsDead()) {
                return checkout;
            }
            // Broken, or the rule now names another database: out of the slot with it. (One
            // that the main thread closed is out of the slot already.)
            checkout->Lost();
            // Releases the mutex, which CloseConnection would lock again.
            checkout.reset();
            // Removes the entry only if it is still this connection, not one that another thread
            // has put there since.
            m_records.Slots.TakeConnectionIf(target.Slot, held.get());
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        {
            std::lock_guard lock(m_nextMutex);
            auto next = m_nextConnect.find(target.Slot);
            if (next != m_nextConnect.end() && now < next->second) {
                return nullptr;  // tried a moment ago; the rows go to the spool meanwhile
            }
        }
        auto fresh = std::make_shared<SlotDatabase>();
        fresh->Identity = identity;
        if (Status opened = OpenDatabase(fresh->Connection, target.DataSource, target.User,
                                         target.Password, target.DBType);
            !opened) {
            std::lock_guard lock(m_nextMutex);
            // Counted from before the attempt: with an interval of 30 s and a connect that fails
            // after 10 s, the next try is allowed 20 s later.
            m_nextConnect[target.Slot] = now + m_reconnectInterval;
            if (!quiet) {
                ReportConnectFailure(target, opened.Message());
            }
            return nullptr;
        }
        {
            std::lock_guard lock(m_nextMutex);
            m_nextConnect.erase(target.Slot);
        }
        m_diagnostics.SetStatus("Database connection successful", 0);
        if (m_records.Slots.Connection(target.Slot) == nullptr &&
            m_records.Slots.SetConnection(target.Slot, fresh)) {
            return std::make_unique<ConnectionCheckout>(fresh, false);
        }
        // The rule's slot was released meanwhile (its rule deleted): serve this batch alone.
        return std::make_unique<ConnectionCheckout>(fresh, true);
    }
    return nullptr;
}

bool SlotConnections::Connect(const DatabaseTarget& target) {
    if (!m_records.Slots.IsAssigned(target.Slot)) {
        return false;
    }
    {
        std::lock_guard lock(m_nextMutex);
        // An explicit request does not wait out the interval after an earlier failure.
        m_nextConnect.erase(target.Slot);
    }
    // The checkout is dropped at once, which unlocks the connection and leaves it in the slot for
    // later batches.
    return Checkout(target, false) != nullptr;
}

Status SlotConnections::Execute(const DatabaseTarget& target, std::string_view statement) {
    auto held = std::static_pointer_cast<SlotDatabase>(m_records.Slots.Connection(target.Slot));
    if (!held) {
        return Status::Error("The rule has no open database connection");
    }
    std::lock_guard lock(held->Mutex);
    // CloseConnection or Lost may have run while this thread waited for the mutex.
    if (held->Closed) {
        return Status::Error("The rule's database connection is closed");
    }
    if (auto error = held->Connection.ExecuteDirect(statement)) {
        std::string text = "#E-Exception DBExecute Error: " + error->Text + ", ";
        text.append(statement);
        m_diagnostics.LogError(text);
        return Status::Error(std::move(text));
    }
    return Status::Ok();
}

void SlotConnections::CloseConnection(SlotDatabase& connection) {
    std::lock_guard lock(connection.Mutex);
    if (connection.Closed) {
        return;
    }
    if (auto error = connection.CloseNow()) {
        m_diagnostics.LogError("#E-Exception DBClose Error: " + error->Text);
    }
}

void SlotConnections::Close(int slot) {
    // Taken out of the slot first, so that no new checkout finds it while it closes; an empty slot
    // needs nothing.
    if (auto taken = std::static_pointer_cast<SlotDatabase>(m_records.Slots.TakeConnection(slot))) {
        CloseConnection(*taken);
    }
}

}  // namespace corvane::database
