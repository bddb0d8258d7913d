/*
 * Serves local clients over a Unix socket: one thread owns the listening socket, the connections
 * and an epoll set, while the request handlers run on the main loop. A request travels from recv
 * through the connection's frame reader to a task posted to that loop; the reply returns through a
 * mutex-guarded queue and an eventfd that wakes the thread. A connection has one request
 * outstanding at a time, and further frames stay buffered until it is answered or times out. Start
 * builds the socket and launches the thread; Stop must run on the main thread, as the posted tasks
 * do.
 */
#include "runtime/ControlServer.h"

#include <grp.h>
#include <pwd.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/FileIo.h"
#include "runtime/InterfaceHandlers.h"
#include "runtime/RulesText.h"
#include "runtime/Runtime.h"

namespace corvane::runtime {

namespace {

using Clock = std::chrono::steady_clock;

// The most one wake-up reads from a connection. Larger frames are put together by the reader over
// several rounds: 1 MiB of text with its 4-byte length needs at least 17 reads.
constexpr std::size_t kReadChunk = 64 * 1024;
// A client that does not read its replies is closed once this much waits for it.
constexpr std::size_t kMaxPendingOutput = 4 * kMaxControlFrameBytes;
// Keys 0 and 1 mark the listening socket and the eventfd in the epoll set; connections are
// numbered from 2 (m_nextKey), so the three kinds cannot be confused.
constexpr std::uint64_t kListenKey = 0;
constexpr std::uint64_t kWakeKey = 1;

// Used for the text of a refusal. A user the database does not know is shown by number, as "uid
// 1001". The name lies in the local buffer, so it is returned as a string of its own.
std::string UserName(uid_t uid) {
    std::vector<char> buffer(16 * 1024);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    return "uid " + std::to_string(uid);
}

// The peer's supplementary groups as they were when it connected.
std::vector<gid_t> PeerGroups(int fd, uid_t uid, gid_t gid) {
    std::vector<gid_t> groups(64);
    // Two attempts: ERANGE means the list did not fit, and the kernel then puts the needed byte
    // count in size. With 100 groups the first call offers 64 * 4 = 256 bytes and gets 400 back,
    // the vector grows to 101 entries, and the second call succeeds and trims it to 100.
    for (int attempt = 0; attempt < 2; ++attempt) {
        socklen_t size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) == 0) {
            groups.resize(size / sizeof(gid_t));
            return groups;
        }
        if (errno != ERANGE) {
            break;
        }
        groups.resize(size / sizeof(gid_t) + 1);
    }
    // A kernel without SO_PEERGROUPS: the groups the user database gives the peer's user.
    std::vector<char> buffer(16 * 1024);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return {};
    }
    int count = 64;
    groups.assign(static_cast<std::size_t>(count), 0);
    // A negative result means that 64 entries were too few; count then holds the number needed, so
    // the second call gets a list of that size. On success count is the number found, which the
    // final resize cuts the list to.
    if (::getgrouplist(found->pw_name, gid, groups.data(), &count) < 0) {
        groups.assign(static_cast<std::size_t>(count), 0);
        if (::getgrouplist(found->pw_name, gid, groups.data(), &count) < 0) {
            return {};
        }
    }
    groups.resize(static_cast<std::size_t>(count));
    return groups;
}

// Sends what fits now; the rest is not waited for (a refusal to a new socket always fits).
void SendNow(int fd, const std::string& frame) {
    (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// The id goes back as the client sent it, so that the client can match the reply; it is null when
// the request carried no usable one.
nlohmann::json ErrorReply(const nlohmann::json& id, const std::string& text) {
    return {{"id", id}, {"ok", false}, {"error", text}};
}

}  // namespace

// Answers on their way from the main thread to the socket's thread. Shared with the tasks
// posted to the main loop, which may run after the server is gone: they look at `stopped`
// first (on the main thread, as Stop).
struct ControlServer::Answers {
    // Connection is the key in the worker's map and Request that connection's own count. Both must
    // still match when the answer is taken, since the connection may have closed or moved on to
    // another request.
    struct Answer {
        std::uint64_t Connection;
        std::uint64_t Request;
        std::string Frame;
    };
    std::mutex Mutex;
    // Set once by Stop and not cleared: a later Start makes a new Answers, so tasks left over from
    // the earlier run still find theirs stopped. Mutex guards this flag and Ready.
    bool Stopped = false;
    std::vector<Answer> Ready;
    // Read without the mutex: it is set before the thread starts, and closed after the thread is
    // joined, when the tasks still to come already see Stopped.
    int WakeFd = -1;

    // Adds one to the eventfd's counter. Several wakes before the thread looks merge into one,
    // which is enough because TakeAnswers takes the whole queue. The result can be ignored: a
    // counter too full to add to is readable already.
    void Wake() const {
        const std::uint64_t one = 1;
        (void)!::write(WakeFd, &one, sizeof one);
    }
};

// The state of the socket's thread. Connections are touched by that thread alone, so they need no
// lock; what crosses threads goes through Answers. Send, SendFrame, Flush, Hello and Request
// return false when they closed the connection, and after that the caller must not use the key's
// entry or a reference to it.
class ControlServer::Worker {
  public:
    Worker(const ControlServerOptions& options, const ControlHandlers& handlers,
           platform::MainLoop& loop, std::shared_ptr<Answers> answers, int listenFd, int epollFd,
           bool groupExists, gid_t group)
        : m_options(options),
          m_handlers(handlers),
          m_loop(loop),
          m_answers(std::move(answers)),
          m_listenFd(listenFd),
          m_epollFd(epollFd),
          m_groupExists(groupExists),
          m_group(group) {}

    // Runs in Stop after the join, so no other thread still uses these descriptors. The eventfd is
    // not closed here; Stop closes it itself.
    ~Worker() {
        for (auto& [key, connection] : m_connections) {
            ::close(connection.Fd);
        }
        ::close(m_listenFd);
        ::close(m_epollFd);
    }

    void Run() {
        std::vector<epoll_event> events(64);
        for (;;) {
            {
                // Looked at before each wait. Stop sets the flag first and then writes the
                // eventfd, so a stop that comes just after this check still ends the wait below.
                // The lock is released before waiting, or the main thread could not deliver
                // answers.
                std::lock_guard lock(m_answers->Mutex);
                if (m_answers->Stopped) {
                    return;
                }
            }
            const int ready =
                ::epoll_wait(m_epollFd, events.data(), static_cast<int>(events.size()), WaitMs());
            for (int i = 0; i < ready; ++i) {
                const std::uint64_t key = events[static_cast<std::size_t>(i)].data.u64;
                const std::uint32_t what = events[static_cast<std::size_t>(i)].events;
                if (key == kListenKey) {
                    Accept();
                } else if (key == kWakeKey) {
                    TakeAnswers();
                } else {
                    Serve(key, what);
                }
            }
            Expire();
        }
    }

  private:
    // One client, kept in a std::map, whose entries stay in place while others come and go; a
    // reference to one holds until that entry itself is erased.
    struct Connection {
        int Fd = -1;
        ControlFrameReader Reader;
        // Encoded frames, or the rest of one, that the socket has not taken yet.
        std::string Out;
        bool Greeted = false;  // the client's hello is taken
        bool Waiting = false;  // a request is with the main thread
        bool Closing = false;  // closes once Out is written
        // Counts the requests passed to the main thread. It is this server's number, separate from
        // the client's id, which a client may repeat.
        std::uint64_t Request = 0;
        // The client's id of the request in progress, kept for the reply that Expire sends when
        // the handler is late.
        nlohmann::json RequestId;
        Clock::time_point LastActivity;
        Clock::time_point AnswerDeadline;
        // The events epoll is set to report now, so that UpdateInterest makes a system call only
        // on a change.
        std::uint32_t Interest = 0;
    };

    // The time until the nearest deadline, at most a second: the answer deadline for a waiting
    // connection, the idle limit for the others.
    int WaitMs() const {
        auto next = Clock::now() + std::chrono::seconds(1);
        for (const auto& [key, connection] : m_connections) {
            next = std::min(next, connection.Waiting
                                      ? connection.AnswerDeadline
                                      : connection.LastActivity + m_options.IdleTimeout);
        }
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        // The cast above drops fractions, so 0.4 ms left would become 0 and the loop would spin;
        // the added millisecond prevents that. A deadline 250 ms away waits 251, and one 5 ms past
        // gives -4, clamped to 0. A negative value must not get through, as epoll_wait takes -1
        // for no limit.
        return static_cast<int>(std::clamp<long long>(wait + 1, 0, 1000));
    }

    // Why the peer may not use the socket, or "" when it may.
    std::string Refusal(int fd) const {
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
            return "Permission denied: the control socket cannot tell who connected (" +
                   platform::ErrnoText(errno) + ")";
        }
        if (peer.uid == 0 || peer.uid == ::geteuid()) {
            return {};
        }
        // Without the group in the system's database, only root and the program's own user get in.
        // The primary group is compared separately because it need not be in the supplementary
        // list.
        if (m_groupExists) {
            const std::vector<gid_t> groups = PeerGroups(fd, peer.uid, peer.gid);
            if (peer.gid == m_group ||
                std::find(groups.begin(), groups.end(), m_group) != groups.end()) {
                return {};
            }
        }
        const std::string group =
            m_options.AccessGroup.empty() ? kControlGroup : m_options.AccessGroup;
        return "Permission denied: " + UserName(peer.uid) +
               " may not use Corvane's control socket; add your user to the group " + group +
               " (and log in again), or run as root";
    }

    void Accept() {
        // Takes connections until accept4 fails; the listening socket is non-blocking, so an empty
        // queue ends the loop instead of stalling the other clients.
        for (;;) {
            const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                return;  // EAGAIN, or a connection that went before it was taken
            }
            if (const std::string refusal = Refusal(fd); !refusal.empty()) {
                SendNow(fd,
                        EncodeControlFrame({{"op", "refused"}, {"ok", false}, {"error", refusal}}));
                ::close(fd);
                continue;
            }
            // Checked after the permission, so that a user who may not connect learns that and not
            // that the server is busy.
            if (m_connections.size() >= m_options.MaxConnections) {
                SendNow(fd, EncodeControlFrame({{"op", "refused"},
                                                {"ok", false},
                                                {"error",
                                                 "Too many connections to Corvane's control "
                                                 "socket; try again later"}}));
                ::close(fd);
                continue;
            }
            const std::uint64_t key = m_nextKey++;
            Connection& connection = m_connections[key];
            connection.Fd = fd;
            connection.LastActivity = Clock::now();
            // Added with no events asked for, matching Interest = 0. The hello sent below ends in
            // UpdateInterest, which turns reading on; epoll is level-triggered here, so bytes that
            // came earlier are still reported.
            epoll_event event{};
            event.data.u64 = key;
            if (::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, fd, &event) != 0) {
                Close(key);
                continue;
            }
            Send(key, {{"op", "hello"},
                       {"version", kControlProtocolVersion},
                       {"program", kExecutableName}});
        }
    }

    void Close(std::uint64_t key) {
        const auto found = m_connections.find(key);
        if (found == m_connections.end()) {
            return;
        }
        ::close(found->second.Fd);  // also leaves the epoll set
        m_connections.erase(found);
    }

    // Queues the message and writes what the socket takes; false when the connection closed.
    bool Send(std::uint64_t key, const nlohmann::json& message) {
        return SendFrame(key, EncodeControlFrame(message));
    }

    // The frame goes behind what is already waiting, which keeps replies in order even when the
    // client reads slowly.
    bool SendFrame(std::uint64_t key, const std::string& frame) {
        Connection& connection = m_connections.at(key);
        connection.Out += frame;
        if (connection.Out.size() > kMaxPendingOutput) {
            Close(key);
            return false;
        }
        return Flush(key);
    }

    bool Flush(std::uint64_t key) {
        Connection& connection = m_connections.at(key);
        while (!connection.Out.empty()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; otherwise SIGPIPE
            // would by default end the whole program.
            const ssize_t sent = ::send(connection.Fd, connection.Out.data(), connection.Out.size(),
                                        MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0) {
                if (errno == EINTR) {
                    continue;
                }
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    break;
                }
                Close(key);
                return false;
            }
            // A send may take part of the data: of 1000 bytes queued and 600 taken, 400 stay in
            // front and the loop tries again. On EAGAIN the rest waits for EPOLLOUT, which
            // UpdateInterest asks for.
            connection.Out.erase(0, static_cast<std::size_t>(sent));
            connection.LastActivity = Clock::now();
        }
        if (connection.Out.empty() && connection.Closing) {
            Close(key);
            return false;
        }
        UpdateInterest(key);
        return true;
    }

    // Reading is off while a request is out or the connection is closing, so a client's further
    // requests wait in the socket and do not pile up here. Writing is asked for only with data in
    // Out, since an idle socket is nearly always writable and would wake the loop without end.
    void UpdateInterest(std::uint64_t key) {
        Connection& connection = m_connections.at(key);
        std::uint32_t interest = 0;
        if (!connection.Waiting && !connection.Closing) {
            interest |= EPOLLIN;
        }
        if (!connection.Out.empty()) {
            interest |= EPOLLOUT;
        }
        if (interest != connection.Interest) {
            epoll_event event{};
            event.events = interest;
            event.data.u64 = key;
            (void)::epoll_ctl(m_epollFd, EPOLL_CTL_MOD, connection.Fd, &event);
            connection.Interest = interest;
        }
    }

    void Serve(std::uint64_t key, std::uint32_t what) {
        // An earlier event of the same batch may have closed this connection. Keys are not reused,
        // so a stale event cannot reach a newer client, as it could if the descriptor were the
        // key.
        if (!m_connections.contains(key)) {
            return;
        }
        if ((what & EPOLLOUT) != 0 && !Flush(key)) {
            return;
        }
        if ((what & (EPOLLIN | EPOLLHUP | EPOLLERR)) == 0) {
            return;
        }
        Connection& connection = m_connections.at(key);
        // Epoll reports a hang-up or error even when not asked to. It has to close the connection
        // here: left alone, it would be reported again at once, round after round. The handler's
        // answer is dropped later, as its key is gone.
        if (connection.Waiting || connection.Closing) {
            if ((what & (EPOLLHUP | EPOLLERR)) != 0) {
                Close(key);
            }
            return;
        }
        char buffer[kReadChunk];
        const ssize_t got = ::recv(connection.Fd, buffer, sizeof buffer, MSG_DONTWAIT);
        // Zero is the peer's end of the stream. EAGAIN and EINTR are no failure: nothing is
        // appended, and TakeFrames finds no new frame.
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
            Close(key);
            return;
        }
        if (got > 0) {
            connection.Reader.Append(buffer, static_cast<std::size_t>(got));
            connection.LastActivity = Clock::now();
        }
        TakeFrames(key);
    }

    // Handles the frames read so far, up to the first request that goes to the main thread.
    void TakeFrames(std::uint64_t key) {
        for (;;) {
            const auto found = m_connections.find(key);
            if (found == m_connections.end()) {
                return;
            }
            Connection& connection = found->second;
            // Frames behind the current request stay in the reader. TakeAnswers and Expire call
            // TakeFrames again after the reply, because bytes already read cause no new epoll
            // event.
            if (connection.Waiting || connection.Closing) {
                UpdateInterest(key);
                return;
            }
            nlohmann::json message;
            std::string why;
            switch (connection.Reader.Next(message, why)) {
                case ControlFrameReader::Outcome::NeedMore:
                    UpdateInterest(key);
                    return;
                case ControlFrameReader::Outcome::Bad:
                    Close(key);
                    return;
                case ControlFrameReader::Outcome::Message:
                    break;
            }
            // The first message must be the hello; those after it are requests. True means that
            // the connection is still there and the next frame may be looked at.
            if (!(connection.Greeted ? Request(key, message) : Hello(key, message))) {
                return;
            }
        }
    }

    // Agrees on the version before any request is taken. Version 1 sets Greeted; a 2 gets an error
    // naming both versions, and the connection closes.
    bool Hello(std::uint64_t key, const nlohmann::json& message) {
        Connection& connection = m_connections.at(key);
        const auto op = message.find("op");
        const auto version = message.find("version");
        if (op == message.end() || *op != "hello" || version == message.end() ||
            !version->is_number_integer()) {
            // Set before sending, because Flush closes the connection as soon as Out is empty. If
            // the socket does not take the whole error now, the close comes with a later EPOLLOUT,
            // or with the idle limit.
            connection.Closing = true;
            return Send(key, {{"op", "hello"},
                              {"ok", false},
                              {"error",
                               "The first message must be a hello with the protocol "
                               "version"}});
        }
        if (*version != kControlProtocolVersion) {
            connection.Closing = true;
            return Send(key, {{"op", "hello"},
                              {"ok", false},
                              {"error", "Protocol version " + version->dump() +
                                            " is not supported; this program speaks version " +
                                            std::to_string(kControlProtocolVersion)}});
        }
        connection.Greeted = true;
        return Send(key, {{"op", "hello"}, {"ok", true}, {"version", kControlProtocolVersion}});
    }

    bool Request(std::uint64_t key, const nlohmann::json& message) {
        Connection& connection = m_connections.at(key);
        const auto id = message.find("id");
        // A malformed or unknown request gets an error reply and leaves the connection open;
        // Waiting stays false, so the next frame is handled right away.
        if (id == message.end() || !id->is_number_integer()) {
            return Send(key, ErrorReply(nullptr, "A request needs an integer \"id\""));
        }
        const auto op = message.find("op");
        if (op == message.end() || !op->is_string()) {
            return Send(key, ErrorReply(*id, "A request needs an \"op\" text"));
        }
        const auto handler = m_handlers.find(op->get_ref<const std::string&>());
        if (handler == m_handlers.end()) {
            return Send(key, ErrorReply(*id, "Unknown request \"" +
                                                 op->get_ref<const std::string&>() + "\""));
        }
        // Waiting, the deadline and the new number are all in place before the task is posted, as
        // the main thread may answer at once.
        connection.Waiting = true;
        connection.RequestId = *id;
        connection.AnswerDeadline = Clock::now() + m_options.AnswerTimeout;
        const std::uint64_t request = ++connection.Request;
        UpdateInterest(key);
        // The task owns a copy of the message and a share of Answers, but handler points into the
        // server's own map. That is why Stopped is checked before the handler is touched: after
        // Stop the server may be gone.
        m_loop.Post([answers = m_answers, handler = &handler->second, message, key, request] {
            {
                std::lock_guard lock(answers->Mutex);
                if (answers->Stopped) {
                    return;
                }
            }
            const nlohmann::json& id = message["id"];
            nlohmann::json reply;
            // The handler runs without the mutex, so a slow one does not hold up the socket's
            // thread. An exception becomes an error reply and does not leave through the main
            // loop.
            try {
                Result<nlohmann::json> answer = (*handler)(message);
                if (answer) {
                    reply = {{"id", id}, {"ok", true}};
                    if (answer->is_object()) {
                        // The handler's fields join the reply at the top level: {"status":S} for
                        // request 7 gives {"id":7,"ok":true,"status":S}. A field named id or ok
                        // would replace the one set here, so handlers must not use those names.
                        reply.update(*answer);
                    }
                } else {
                    reply = ErrorReply(id, answer.Message());
                }
            } catch (const std::exception& e) {
                reply = ErrorReply(id, std::string("The request failed: ") + e.what());
            }
            std::string frame = EncodeControlFrame(reply);
            // Empty means over the frame limit; the client gets a short error instead of waiting
            // for the timeout.
            if (frame.empty()) {
                frame = EncodeControlFrame(ErrorReply(id, "The answer is larger than a frame"));
            }
            std::lock_guard lock(answers->Mutex);
            answers->Ready.push_back({key, request, std::move(frame)});
            answers->Wake();
        });
        return true;
    }

    void TakeAnswers() {
        // The counter is reset before the queue is taken. The other way round, an answer queued
        // between the two steps would lose its wake-up and wait for the next one.
        std::uint64_t count = 0;
        (void)!::read(m_answers->WakeFd, &count, sizeof count);
        std::vector<Answers::Answer> ready;
        {
            std::lock_guard lock(m_answers->Mutex);
            ready.swap(m_answers->Ready);
        }
        for (Answers::Answer& answer : ready) {
            const auto found = m_connections.find(answer.Connection);
            // The number matters when a client goes on after a timeout: request 3 expires, request
            // 4 is out, and the late answer to 3 finds Waiting true but 3 != 4, so it is not
            // passed off as the answer to 4.
            if (found == m_connections.end() || !found->second.Waiting ||
                found->second.Request != answer.Request) {
                continue;  // gone, or answered by the timeout
            }
            found->second.Waiting = false;
            found->second.LastActivity = Clock::now();
            if (SendFrame(answer.Connection, answer.Frame)) {
                TakeFrames(answer.Connection);
            }
        }
    }

    void Expire() {
        const auto now = Clock::now();
        // Keys are collected first, because Close erases from the map being walked. A connection
        // is in at most one of the lists, so closing the idle ones leaves the late ones in place.
        std::vector<std::uint64_t> idle;
        std::vector<std::uint64_t> late;
        for (const auto& [key, connection] : m_connections) {
            if (connection.Waiting) {
                if (now >= connection.AnswerDeadline) {
                    late.push_back(key);
                }
            } else if (now - connection.LastActivity >= m_options.IdleTimeout) {
                idle.push_back(key);
            }
        }
        for (const std::uint64_t key : idle) {
            Close(key);
        }
        for (const std::uint64_t key : late) {
            Connection& connection = m_connections.at(key);
            // This gives up the wait, not the work: the posted task still runs when the main loop
            // gets to it, so a reload reported as late may yet take effect. Its answer is then
            // dropped by TakeAnswers.
            connection.Waiting = false;
            connection.LastActivity = now;
            if (Send(key,
                     ErrorReply(connection.RequestId,
                                "The program did not answer within " +
                                    std::to_string(m_options.AnswerTimeout.count()) + " ms"))) {
                TakeFrames(key);
            }
        }
    }

    // This and m_handlers refer to the ControlServer's members, which must outlive the thread; the
    // destructor sees to that by joining first.
    const ControlServerOptions& m_options;
    const ControlHandlers& m_handlers;
    platform::MainLoop& m_loop;
    std::shared_ptr<Answers> m_answers;
    const int m_listenFd;
    const int m_epollFd;
    const bool m_groupExists;
    const gid_t m_group;
    std::map<std::uint64_t, Connection> m_connections;
    std::uint64_t m_nextKey = 2;
};

// The handlers keep a reference to runtime, which must outlive them. They are called on the main
// loop, and a Status they return as an error becomes the text of an "ok": false reply.
ControlHandlers RuntimeControlHandlers(Runtime& runtime, std::function<Status()> reload) {
    ControlHandlers handlers;
    handlers["status"] = [&runtime](const nlohmann::json&) -> Result<nlohmann::json> {
        return nlohmann::json{{"status", runtime.Report()}};
    };
    handlers["reload"] = [reload =
                              std::move(reload)](const nlohmann::json&) -> Result<nlohmann::json> {
        // An empty function means that the caller offers no reload; calling it would throw.
        if (!reload) {
            return Status::Error("This program cannot reload");
        }
        if (Status done = reload(); !done) {
            return done;
        }
        return nlohmann::json{{"reload", "Configuration reloaded"}};
    };
    // A rules text (as -export writes it): checked whole, then in force all or nothing.
    handlers["import"] = [&runtime](const nlohmann::json& request) -> Result<nlohmann::json> {
        const auto text = request.find("text");
        if (text == request.end() || !text->is_string()) {
            return Status::Error("The import request carries no rules text");
        }
        Result<RulesDocument> rules = RulesFromText(text->get_ref<const std::string&>());
        if (!rules) {
            return Status::Error(rules.Message() + "; nothing was changed");
        }
        if (Status applied = ApplyRules(*rules, runtime.Configuration()); !applied) {
            return applied;
        }
        return nlohmann::json{{"import", "Rules imported"}};
    };
    // Merge keeps the names already present, so status, reload and import stay as defined above.
    handlers.merge(InterfaceControlHandlers(runtime.Configuration(), runtime.FilterStatistics(),
                                            runtime.MonitorStatistics(), runtime.Databases(),
                                            runtime.LogLinePreviews()));
    return handlers;
}

ControlServer::ControlServer(ControlServerOptions options, ControlHandlers handlers,
                             platform::MainLoop& loop)
    : m_options(std::move(options)), m_handlers(std::move(handlers)), m_loop(loop) {}

// Must run on the main thread, as Stop does. Destroying a thread that is still joinable would end
// the program.
ControlServer::~ControlServer() {
    Stop();
}

// Does nothing when already running. On failure the descriptors opened so far are closed and the
// thread is not started, so the call can be repeated.
Status ControlServer::Start() {
    if (m_thread.joinable()) {
        return {};
    }
    const std::string& path = m_options.Path;
    // Made and opened under a name of its own, and moved into place once it listens: a client
    // never finds a socket file that refuses it while the program starts.
    const std::string building = path + ".new";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty()) {
        return Status::Error("No control socket: XDG_RUNTIME_DIR is not set");
    }
    // The longer, temporary name is the one measured. Linux gives sun_path 108 bytes with the
    // final zero, so the temporary name may have 107 characters and the path itself 103.
    if (building.size() >= sizeof address.sun_path) {
        return Status::Error("No control socket: the path is too long: " + path);
    }
    std::memcpy(address.sun_path, building.c_str(), building.size() + 1);

    bool groupExists = false;
    gid_t group = 0;
    if (!m_options.AccessGroup.empty()) {
        std::vector<char> buffer(16 * 1024);
        ::group entry{};
        ::group* found = nullptr;
        if (::getgrnam_r(m_options.AccessGroup.c_str(), &entry, buffer.data(), buffer.size(),
                         &found) == 0 &&
            found != nullptr) {
            groupExists = true;
            group = found->gr_gid;
        }
    }

    // We hold the instance lock beside it: a socket file left there is a former run's, and the
    // new one replaces it.
    struct stat st {};
    // lstat does not follow links, so a symbolic link counts as no socket and is refused too,
    // rather than replaced.
    if (::lstat(path.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) {
        return Status::Error("Control socket " + path + ": a file that is no socket is there");
    }
    // Left by a start that was cut short; bind would fail with EADDRINUSE while the name exists.
    if (::lstat(building.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            return Status::Error("Control socket " + path + ": a file that is no socket is at " +
                                 building);
        }
        ::unlink(building.c_str());
    }
    const int listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd < 0) {
        return Status::Error("Control socket " + path + ": " + platform::ErrnoText(errno));
    }
    // Takes the error as a value because close and unlink may change errno; callers that clean up
    // first save it.
    auto fail = [&](int error) {
        ::close(listenFd);
        return Status::Error("Control socket " + path + ": " + platform::ErrnoText(error));
    };
    // Made with the umask's mode (no one else may connect), then opened to the group.
    if (::bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return fail(errno);
    }
    // The group is set before the mode below opens the socket to it; -1 leaves the owner as it is.
    if (groupExists && ::chown(building.c_str(), static_cast<uid_t>(-1), group) != 0) {
        const int error = errno;
        ::unlink(building.c_str());
        return fail(error);
    }
    // A mode from the options wins; otherwise it is 0660 with the group and 0600 without. It is
    // the first gate only: with 0666 anyone could connect, but Refusal would still turn away users
    // outside the group.
    const unsigned mode = m_options.SocketMode != 0 ? m_options.SocketMode
                          : groupExists             ? 0660
                                                    : 0600;
    // The order matters: mode, then listen, then rename. The rename replaces an old socket file in
    // one step, and the bound socket goes on working under its new name.
    if (::chmod(building.c_str(), static_cast<mode_t>(mode)) != 0 ||
        ::listen(listenFd, 64) != 0 || ::rename(building.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(building.c_str());
        return fail(error);
    }
    if (groupExists) {
        // The group must reach the socket through its directory: search, never listing.
        const std::string directory = path.substr(0, path.rfind('/'));
        // Changed only if this user owns the directory and neither search bit is set: 0700 becomes
        // 0711.
        struct stat dir {};
        if (!directory.empty() && ::stat(directory.c_str(), &dir) == 0 &&
            dir.st_uid == ::geteuid() && (dir.st_mode & (S_IXGRP | S_IXOTH)) == 0) {
            (void)::chmod(directory.c_str(), (dir.st_mode & 07777) | S_IXGRP | S_IXOTH);
        }
    }
    // The socket is in place by now; clients connecting before the thread runs wait in the listen
    // queue. A failure from here on must therefore remove path and no longer the temporary name.
    const int epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    const int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event listenEvent{};
    listenEvent.events = EPOLLIN;
    listenEvent.data.u64 = kListenKey;
    epoll_event wakeEvent{};
    wakeEvent.events = EPOLLIN;
    wakeEvent.data.u64 = kWakeKey;
    if (epollFd < 0 || wakeFd < 0 ||
        ::epoll_ctl(epollFd, EPOLL_CTL_ADD, listenFd, &listenEvent) != 0 ||
        ::epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &wakeEvent) != 0) {
        const int error = errno;
        if (epollFd >= 0) {
            ::close(epollFd);
        }
        if (wakeFd >= 0) {
            ::close(wakeFd);
        }
        ::unlink(path.c_str());
        return fail(error);
    }
    m_answers = std::make_shared<Answers>();
    m_answers->WakeFd = wakeFd;
    m_worker = std::make_unique<Worker>(m_options, m_handlers, m_loop, m_answers, listenFd, epollFd,
                                        groupExists, group);
    // Started last, since the thread uses m_worker and m_answers at once.
    m_thread = std::thread([this] { m_worker->Run(); });
    return {};
}

// The order is needed: flag, wake, join, and only then free what the thread used. A second call
// finds no joinable thread and returns. Tasks still queued on the main loop keep Answers alive
// through their share and stop at the flag.
void ControlServer::Stop() {
    if (!m_thread.joinable()) {
        return;
    }
    {
        std::lock_guard lock(m_answers->Mutex);
        m_answers->Stopped = true;
    }
    m_answers->Wake();
    m_thread.join();
    m_worker.reset();
    ::close(m_answers->WakeFd);
    m_answers->WakeFd = -1;
    ::unlink(m_options.Path.c_str());
}

}  // namespace corvane::runtime
