// The control socket's messages, shared by the program's server and its clients (`corvane
// -status`, `-reload`, an attached desktop).
//
// Frames: a 4-byte big-endian length, then that many bytes of one JSON object (UTF-8), at most
// kMaxFrameBytes and nested at most kMaxDepth deep. A frame that breaks these rules ends its
// connection, and only that one.
//
// Conversation: on connect the server sends {"op":"hello","version":V,"program":"corvane"}, or a
// refusal {"op":"refused","ok":false,"error":TEXT} and closes. The client answers with
// {"op":"hello","version":V}; the server replies {"op":"hello","ok":true,"version":V}, or
// {"op":"hello","ok":false,"error":TEXT} and closes when it does not speak that version. Then
// requests {"id":N,"op":NAME,...} get replies {"id":N,"ok":true,...} or
// {"id":N,"ok":false,"error":TEXT}, one request at a time per connection. Messages the server
// sends on its own carry "event" instead of "id", so that a client waiting for a reply can skip
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/ServerStatus.h"

namespace corvane::runtime {

inline constexpr int kControlProtocolVersion = 1;
inline constexpr std::size_t kMaxControlFrameBytes = 1024 * 1024;
inline constexpr int kMaxControlFrameDepth = 32;
// The socket's file name in the runtime directory, beside the single-instance lock.
inline constexpr const char* kControlSocketName = "control";
// Members of this group may use the control socket besides root and the program's own user.
inline constexpr const char* kControlGroup = "corvane";

// The socket of the running program for this user: <runtime directory>/control (root:
// /run/corvane/control; others: $XDG_RUNTIME_DIR/corvane/control; CORVANE_RUNTIME_DIR names
// the directory). Empty when no runtime directory can be named.
std::string ControlSocketPath();
// The service's socket, where a desktop of another user finds the service to attach to.
inline constexpr const char* kServiceControlSocket = "/run/corvane/control";

// The frame of one message: its length, then its text. Empty when the text would exceed
// kMaxControlFrameBytes.
std::string EncodeControlFrame(const nlohmann::json& message);

// Cuts frames out of the bytes of a stream as they arrive.
class ControlFrameReader {
  public:
    enum class Outcome { Message, NeedMore, Bad };

    void Append(const char* data, std::size_t size) { m_buffer.append(data, size); }
    // The next whole frame's object into message; Bad (with why) for a length over the limit,
    // text that is no JSON object, or nesting deeper than the limit.
    Outcome Next(nlohmann::json& message, std::string& why);
    std::size_t Buffered() const { return m_buffer.size() - m_start; }

  private:
    std::string m_buffer;
    std::size_t m_start = 0;
};

// A JSON object out of one frame's text: Bad when it is none (see above).
ControlFrameReader::Outcome ParseControlMessage(std::string_view text, nlohmann::json& message,
                                                std::string& why);

// The status as it crosses the socket: every field under its own name; a field a client does
// not know is skipped, one it misses keeps its default.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(DatabaseBacklog, Destination, Queued, Spooled)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ListenerCounters, Protocol, Port, Received, Cut,
                                                ConnectionsOpen, ConnectionsRefused,
                                                HandshakeFailures)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ServerCounters, Received, DroppedTooLong,
                                                DroppedByKernel, Databases, Listeners)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(SenderCount, Peer, Messages)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(RuleStatus, Index, Active, Summary, Matched, Failed,
                                                LastHitMs)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(MonitorStatus, Index, Active, Directory, Running,
                                                FilesExported, LinesExported, LastError)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ServerStatus, ServerActive, StatusLine, Counters,
                                                Severities, BusiestSenders, RatePerSecond, Rules,
                                                Monitors)

}  // namespace corvane::runtime
