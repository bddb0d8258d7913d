/*
 * Turns one set of counts into text in three forms: a full one for reading, a short one for a
 * narrow panel, and key=value pairs. Each starts with the UDP counts, goes on with a part per
 * listener and ends with the databases, so an empty list only shortens the text. Text names each
 * database destination, while the other two add them all up. Nothing here changes a count or keeps
 * state between calls.
 */
#include "runtime/ServerCounters.h"

namespace corvane::runtime {

std::string ServerCounters::Text(std::string_view separator) const {
    std::string text = "Datagrams received: " + std::to_string(Received);
    text += separator;
    text += "dropped as longer than 8192 bytes: " + std::to_string(DroppedTooLong);
    text += separator;
    text += "dropped by the kernel for want of buffer space: " + std::to_string(DroppedByKernel);
    for (const ListenerCounters& listener : Listeners) {
        text += separator;
        text += listener.Protocol + " port " + std::to_string(listener.Port) + ": " +
                std::to_string(listener.Received) + " received, " + std::to_string(listener.Cut) +
                " cut, " + std::to_string(listener.ConnectionsOpen) + " connections open, " +
                std::to_string(listener.ConnectionsRefused) + " refused";
        // The comparison is exact, here and in the other two texts: the handshake count appears
        // only when Protocol is "TLS" in capitals.
        if (listener.Protocol == "TLS") {
            text += ", " + std::to_string(listener.HandshakeFailures) + " failed handshakes";
        }
    }
    for (const DatabaseBacklog& database : Databases) {
        text += separator;
        text += "database " + database.Destination + ": " + std::to_string(database.Queued) +
                " queued, " + std::to_string(database.Spooled) + " spooled";
    }
    return text;
}

std::string ServerCounters::ShortText() const {
    std::string text = std::to_string(Received) + " in, " + std::to_string(DroppedTooLong) +
                       " long, " + std::to_string(DroppedByKernel) + " lost";
    for (const ListenerCounters& listener : Listeners) {
        text += ", " + listener.Protocol + " " + std::to_string(listener.Received) + " in, " +
                std::to_string(listener.Cut) + " cut, " + std::to_string(listener.ConnectionsOpen) +
                " open";
        if (listener.Protocol == "TLS") {
            text += ", " + std::to_string(listener.HandshakeFailures) + " failed";
        }
    }
    // Queued and spooled rows of all destinations become one number: 5 and 7 at one destination, 0
    // and 3 at another give ", 15 db waiting". A sum of 0 adds nothing.
    std::uint64_t waiting = 0;
    for (const DatabaseBacklog& database : Databases) {
        waiting += database.Queued + database.Spooled;
    }
    if (waiting > 0) {
        text += ", " + std::to_string(waiting) + " db waiting";
    }
    return text;
}

std::string ServerCounters::MeasurementText() const {
    std::string text = "received=" + std::to_string(Received) +
                       " too_long=" + std::to_string(DroppedTooLong) +
                       " kernel_dropped=" + std::to_string(DroppedByKernel);
    for (const ListenerCounters& listener : Listeners) {
        std::string prefix = " ";
        // Lowers ASCII letters by hand, so the locale cannot change the keys: "TCP" gives " tcp_".
        // The leading space also separates the pairs, so the pieces below are joined without one.
        for (const char c : listener.Protocol) {
            prefix += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        prefix += "_";
        text += prefix + "received=" + std::to_string(listener.Received) + prefix +
                "cut=" + std::to_string(listener.Cut) + prefix +
                "open=" + std::to_string(listener.ConnectionsOpen) + prefix +
                "refused=" + std::to_string(listener.ConnectionsRefused);
        if (listener.Protocol == "TLS") {
            text += prefix + "handshake_failed=" + std::to_string(listener.HandshakeFailures);
        }
    }
    // The test is for a destination, not for waiting rows: one destination without backlog still
    // gives " db_queued=0 db_spooled=0", where ShortText stays silent.
    if (!Databases.empty()) {
        std::uint64_t queued = 0;
        std::uint64_t spooled = 0;
        for (const DatabaseBacklog& database : Databases) {
            queued += database.Queued;
            spooled += database.Spooled;
        }
        text += " db_queued=" + std::to_string(queued) + " db_spooled=" + std::to_string(spooled);
    }
    return text;
}

}  // namespace corvane::runtime
