// The in-memory settings record (CORVANE.INI) and the holder the threads share.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

namespace corvane::core {

// Where logger windows open and how wide their columns are until the settings file or the user
// says otherwise; the settings record and every new window start from these.
struct DefaultLoggerGeometry {
    static constexpr std::int32_t Top = 300;
    static constexpr std::int32_t Left = 300;
    static constexpr std::int32_t Width = 500;
    static constexpr std::int32_t Height = 340;
    // TimeStamp, Peer, Message, Hostname, Severity, Facility, Priority
    static constexpr std::array<std::int32_t, 7> ColumnWidths{120, 100, 200, 100, 80, 80, 50};
};

struct TSettings {
    bool ShowLogWindowStartup = true;
    bool ShowMainWindowStartup = true;
    bool AutoScrollLogWindow = true;
    bool OpenNewLogWindow = true;
    std::uint8_t NewLogType = 0;  // 0 Peer, 1 Severity, 2 Facility
    std::int32_t WindowTop = DefaultLoggerGeometry::Top;
    std::int32_t WindowLeft = DefaultLoggerGeometry::Left;
    std::int32_t WindowWidth = DefaultLoggerGeometry::Width;
    std::int32_t WindowHeight = DefaultLoggerGeometry::Height;
    std::array<std::int32_t, 7> ColumnWidths = DefaultLoggerGeometry::ColumnWidths;
    bool RunAsService = false;
    // Set by hand in the file (the program reads them and never writes them).
    // Messages that may wait for the receiver; when that many wait, the server stops reading
    // and the kernel's receive buffer takes the overflow (memory stays bounded under a flood).
    std::int32_t ReceiveQueueLimit = kDefaultReceiveQueueLimit;
    // The kernel receive buffer asked for, in bytes: what absorbs a burst.
    std::int32_t ReceiveBufferBytes = kDefaultReceiveBufferBytes;
    // Automatic windows (per peer, severity or facility) opened at most; beyond, messages go to
    // the root window, so that spoofed senders cannot grow memory without bound.
    std::int32_t MaxAutoWindows = kDefaultMaxAutoWindows;
    // Bytes of rows that may wait per database destination while it is away; beyond, rows are
    // dropped and counted.
    std::int32_t DatabaseSpoolBytes = kDefaultDatabaseSpoolBytes;
    // Seconds a database statement may run before its connection counts as lost (its rows go
    // to the spool), and that a database writer gets at program end.
    std::int32_t DatabaseTimeoutSeconds = kDefaultDatabaseTimeoutSeconds;
    // The nice value (0 to 19) of the database writers' threads: when the processor is short,
    // receiving goes first and rows wait in the queue or the spool.
    std::int32_t DatabaseWriterNice = kDefaultDatabaseWriterNice;
    // The stream listeners beside UDP (0 = off) and the TLS listener's files; shown and written
    // by the settings dialog.
    std::int32_t TcpPort = 0;
    std::int32_t TlsPort = 0;
    std::string TlsCert;  // PEM certificate chain of the server
    std::string TlsKey;   // PEM private key of that certificate
    std::string TlsCa;    // PEM CA certificates; set: senders must show a certificate it signed
    // Bytes of one message over TCP or TLS; a longer frame is cut to this and counted.
    std::int32_t TcpMaxMessage = kDefaultTcpMaxMessage;
    // Open TCP and TLS connections at most (each listener); further ones are refused.
    std::int32_t TcpMaxConnections = kDefaultTcpMaxConnections;

    static constexpr std::int32_t kDefaultReceiveQueueLimit = 50000;
    static constexpr std::int32_t kDefaultReceiveBufferBytes = 16 * 1024 * 1024;
    static constexpr std::int32_t kDefaultMaxAutoWindows = 1000;
    static constexpr std::int32_t kDefaultDatabaseSpoolBytes = 256 * 1024 * 1024;
    static constexpr std::int32_t kDefaultDatabaseTimeoutSeconds = 30;
    static constexpr std::int32_t kDefaultDatabaseWriterNice = 19;
    static constexpr std::int32_t kDefaultTcpMaxMessage = 64 * 1024;
    static constexpr std::int32_t kDefaultTcpMaxConnections = 1000;
};

// The receiver thread reads the settings for every message while the settings dialog may
// replace them whole; the record is small, so readers take a copy under the lock.
class SharedSettings {
  public:
    TSettings Get() const {
        std::lock_guard lock(m_mutex);
        return m_settings;
    }
    void Set(const TSettings& settings) {
        std::lock_guard lock(m_mutex);
        m_settings = settings;
    }

  private:
    mutable std::mutex m_mutex;
    TSettings m_settings;
};

}  // namespace corvane::core
