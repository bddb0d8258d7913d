/*
 * Talks to the running program over a Unix socket, one length-prefixed JSON frame at a time.
 * Connect opens the socket and exchanges hellos, and has to succeed before Request can be used.
 * Request numbers each message, sends it and reads until the reply with the same number arrives;
 * FetchStatus, Reload and Import are thin wrappers that pick one field out of that reply. Bytes
 * received beyond the current message stay in m_reader for the next call. A failure to send or
 * receive during a request marks the client broken, while an error answer from the program does
 * not.
 */
#include "runtime/ControlClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/FileIo.h"

namespace corvane::runtime {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as "wait forever". With 0 it still reports
// data that is already there.
int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// A message's text field, "" when it is missing or no text.
std::string TextOf(const nlohmann::json& message, const char* key) {
    const auto found = message.find(key);
    return found != message.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The type is tested before get<bool>, which would throw on a text such as "yes"; anything but a
// JSON true counts as not ok.
bool IsOk(const nlohmann::json& message) {
    const auto found = message.find("ok");
    return found != message.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

ControlClient::~ControlClient() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

Status ControlClient::Connect(const std::string& path, std::chrono::milliseconds timeout) {
    m_path = path;
    m_timeout = timeout;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty()) {
        return Status::Error(
            "Corvane's control socket cannot be named: XDG_RUNTIME_DIR is not "
            "set (use -socket=PATH)");
    }
    // sun_path must also hold the terminating zero, which the memcpy below copies through its
    // size() + 1. On Linux, with 108 bytes, the longest path that fits has 107 characters.
    if (path.size() >= sizeof address.sun_path) {
        return Status::Error("The control socket's path is too long: " + path);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        return Status::Error("Control socket: " + platform::ErrnoText(errno));
    }
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Saved first, since close may overwrite errno.
        const int error = errno;
        ::close(m_fd);
        m_fd = -1;
        // A missing socket file gives ENOENT, and one left behind with nobody listening gives
        // ECONNREFUSED; for the user both mean that the program is not running.
        if (error == ENOENT || error == ECONNREFUSED || error == ENOTDIR) {
            return Status::Error("Corvane is not running (no control socket at " + path + ")");
        }
        if (error == EACCES || error == EPERM) {
            return Status::Error("Permission denied: " + path + ": add your user to the group " +
                                 std::string(kControlGroup) +
                                 " (and log in again), or run as root");
        }
        return Status::Error("Control socket " + path + ": " + platform::ErrnoText(error));
    }
    // The server speaks first. Its greeting is read before anything is sent, so a refusal that
    // comes in place of the hello reaches the user in the server's own words.
    Result<nlohmann::json> hello = ReceiveMessage();
    if (!hello) {
        return hello.Error();
    }
    if (TextOf(*hello, "op") != "hello") {
        const std::string error = TextOf(*hello, "error");
        return Status::Error(!error.empty() ? error : "The control socket did not greet: " + path);
    }
    const auto version = hello->find("version");
    // A missing version is reported as "?", and one of another JSON type merely compares unequal,
    // so neither case throws.
    if (version == hello->end() || *version != kControlProtocolVersion) {
        return Status::Error("The running program speaks control protocol version " +
                             (version == hello->end() ? std::string("?") : version->dump()) +
                             "; this one speaks " + std::to_string(kControlProtocolVersion));
    }
    if (Status sent = SendMessage({{"op", "hello"}, {"version", kControlProtocolVersion}}); !sent) {
        return sent;
    }
    Result<nlohmann::json> accepted = ReceiveMessage();
    if (!accepted) {
        return accepted.Error();
    }
    if (!IsOk(*accepted)) {
        const std::string error = TextOf(*accepted, "error");
        return Status::Error(!error.empty() ? error : "The running program refused the hello");
    }
    return {};
}

Status ControlClient::SendMessage(const nlohmann::json& message) {
    if (m_fd < 0) {
        return Status::Error("Not connected to the control socket");
    }
    const std::string frame = EncodeControlFrame(message);
    if (frame.empty()) {
        return Status::Error("The request is larger than a frame");
    }
    // One deadline covers the whole frame, however many partial sends it takes.
    const Clock::time_point deadline = Clock::now() + m_timeout;
    std::size_t done = 0;
    while (done < frame.size()) {
        pollfd ready{m_fd, POLLOUT, 0};
        if (::poll(&ready, 1, RemainingMs(deadline)) <= 0) {
            return Status::Error("The running program does not take requests (" + m_path + ")");
        }
        // The socket itself is blocking, and poll promises room for some bytes only, so without
        // MSG_DONTWAIT a large frame could wait past the deadline. MSG_NOSIGNAL turns a closed
        // peer into an EPIPE error instead of a SIGPIPE, which by default ends the process.
        const ssize_t sent =
            ::send(m_fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                continue;
            }
            return Status::Error("Control socket " + m_path + ": " + platform::ErrnoText(errno));
        }
        done += static_cast<std::size_t>(sent);
    }
    return {};
}

Result<nlohmann::json> ControlClient::ReceiveMessage() {
    const Clock::time_point deadline = Clock::now() + m_timeout;
    for (;;) {
        nlohmann::json message;
        std::string why;
        // The reader is asked before the socket because one recv may have brought several frames;
        // polling first could time out while a complete message lies in the buffer.
        switch (m_reader.Next(message, why)) {
            case ControlFrameReader::Outcome::Message:
                return message;
            case ControlFrameReader::Outcome::Bad:
                return Status::Error("The running program sent a bad message: " + why);
            case ControlFrameReader::Outcome::NeedMore:
                break;
        }
        pollfd ready{m_fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, RemainingMs(deadline));
        if (polled == 0) {
            return Status::Error("The running program did not answer in time (" + m_path + ")");
        }
        char buffer[64 * 1024];
        // A failed poll becomes got = -1 with its errno kept, so an interrupted poll and an
        // interrupted recv take the same retry under the same deadline. A got of 0 is the peer's
        // orderly close.
        const ssize_t got = polled < 0 ? -1 : ::recv(m_fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return Status::Error("The running program closed the control connection (" + m_path +
                                 ")");
        }
        m_reader.Append(buffer, static_cast<std::size_t>(got));
    }
}

Result<nlohmann::json> ControlClient::Request(const std::string& op, const nlohmann::json& fields) {
    const std::int64_t id = m_nextId++;
    // The id and op are set after the copy, so fields with those names in the caller's object are
    // overwritten. A value that is no object is replaced by an empty one.
    nlohmann::json message = fields.is_object() ? fields : nlohmann::json::object();
    message["id"] = id;
    message["op"] = op;
    if (Status sent = SendMessage(message); !sent) {
        m_broken = true;
        return sent;
    }
    for (;;) {
        Result<nlohmann::json> reply = ReceiveMessage();
        if (!reply) {
            m_broken = true;
            return reply;
        }
        // While request 7 waits, a message without an id or with id 6 is dropped, and the one with
        // id 7 ends the loop.
        const auto replyId = reply->find("id");
        if (replyId == reply->end() || *replyId != id) {
            continue;  // an event, or the late reply of an earlier request
        }
        // m_broken stays unset here: the program did answer, so the stream is still in step and
        // the next request can use it.
        if (!IsOk(*reply)) {
            const std::string error = TextOf(*reply, "error");
            return Status::Error(!error.empty() ? error : "The request " + op + " failed");
        }
        return reply;
    }
}

Result<ServerStatus> ControlClient::FetchStatus() {
    Result<nlohmann::json> reply = Request("status");
    if (!reply) {
        return reply.Error();
    }
    // at throws when the status is missing and get when its shape does not fit; both exceptions
    // derive from json::exception and become this call's error.
    try {
        return reply->at("status").get<ServerStatus>();
    } catch (const nlohmann::json::exception& e) {
        return Status::Error(std::string("The running program's status is unreadable: ") +
                             e.what());
    }
}

Result<std::string> ControlClient::Reload() {
    Result<nlohmann::json> reply = Request("reload");
    if (!reply) {
        return reply.Error();
    }
    // The reply has already said ok, so a missing text is no failure and a fixed word stands in
    // for it.
    const std::string text = TextOf(*reply, "reload");
    return text.empty() ? std::string("Reloaded") : text;
}

Result<std::string> ControlClient::Import(const std::string& rulesText) {
    // The rules text travels in a single frame, so a text that takes the message past the frame
    // limit fails before any byte is sent.
    Result<nlohmann::json> reply = Request("import", {{"text", rulesText}});
    if (!reply) {
        return reply.Error();
    }
    const std::string text = TextOf(*reply, "import");
    return text.empty() ? std::string("Imported") : text;
}

}  // namespace corvane::runtime
