#include <grp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/MainLoop.h"
#include "runtime/ControlClient.h"
#include "runtime/ControlServer.h"
#include "support/OtherUser.h"
#include "support/TestSupport.h"

namespace corvane::runtime {
namespace {

using namespace std::chrono_literals;

// A status with every field away from its default, so that a field the socket drops shows.
ServerStatus FullStatus() {
    ServerStatus status;
    status.ServerActive = true;
    status.StatusLine = "Listening on UDP port 514 \xc3\xa9";
    status.Counters = {7, 2, 3, {{"PostgreSQL CrvPostgres (corvane)", 5, 9}},
                       {{"TLS", 6514, 12, 1, 3, 4, 5}}};
    status.Severities = {1, 2, 3, 4, 5, 6, 7, 8};
    status.BusiestSenders = {{"10.0.0.5", 40}, {"::1", 2}};
    status.RatePerSecond = {0, 3, 18446744073709551615ULL};
    status.Rules = {{0, true, "contains \"drop\": delete", 11, 1, 1765000000123},
                    {3, false, "", 0, 0, 0}};
    status.Monitors = {{2, true, "/var/log/app/", true, 4, 400, "no such directory"}};
    return status;
}

// The raw side of the socket, for clients that break the rules.
class RawConnection {
  public:
    explicit RawConnection(const std::string& path) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection() { ::close(m_fd); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool Connected() const { return m_connected; }
    void Write(const std::string& bytes) const {
        (void)::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // The next message, or a discarded value when the server closed or said nothing in time.
    nlohmann::json Read(std::chrono::milliseconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            nlohmann::json message;
            std::string why;
            if (m_reader.Next(message, why) == ControlFrameReader::Outcome::Message) {
                return message;
            }
            if (!Fill(end)) {
                return nlohmann::json(nlohmann::json::value_t::discarded);
            }
        }
    }
    // Whether the server closed the connection within the limit (whatever it sent before).
    bool Closed(std::chrono::milliseconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (Fill(end)) {
        }
        return m_eof;
    }

  private:
    bool Fill(std::chrono::steady_clock::time_point end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd ready{m_fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) != 1) {
            return false;
        }
        char buffer[4096];
        const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            m_eof = true;
            return false;
        }
        m_reader.Append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    int m_fd = -1;
    bool m_connected = false;
    bool m_eof = false;
    ControlFrameReader m_reader;
};

// A frame around any bytes, JSON or not.
std::string Framed(const std::string& text) {
    const auto size = static_cast<std::uint32_t>(text.size());
    std::string frame{static_cast<char>(size >> 24), static_cast<char>((size >> 16) & 0xff),
                      static_cast<char>((size >> 8) & 0xff), static_cast<char>(size & 0xff)};
    return frame + text;
}

std::string Hello(int version = kControlProtocolVersion) {
    return EncodeControlFrame({{"op", "hello"}, {"version", version}});
}

// The server over a main loop that runs on a thread of its own, as the program's main thread.
class ControlServerTest : public ::testing::Test {
  protected:
    ControlServerTest() {
        // Other users must reach the socket to be refused by it.
        ::chmod(dir.Path().c_str(), 0711);
        handlers["status"] = [](const nlohmann::json&) -> Result<nlohmann::json> {
            return nlohmann::json{{"status", FullStatus()}};
        };
        handlers["echo"] = [](const nlohmann::json& request) -> Result<nlohmann::json> {
            return nlohmann::json{{"echo", request}};
        };
        handlers["fail"] = [](const nlohmann::json&) -> Result<nlohmann::json> {
            return Status::Error("it failed");
        };
    }
    ~ControlServerTest() override {
        loop.Quit();
        if (loopThread.joinable()) {
            loopThread.join();
        }
        if (server) {
            server->Stop();
        }
    }

    void StartServer(ControlServerOptions options = {}) {
        options.Path = path;
        server = std::make_unique<ControlServer>(options, handlers, loop);
        const Status started = server->Start();
        ASSERT_TRUE(started) << started.Message();
        loopThread = std::thread([this] { loop.Run({}, 50ms); });
    }

    // A client that asks for the status and compares it with what the server holds.
    static bool Served(const std::string& socket) {
        ControlClient client;
        if (!client.Connect(socket, 10s)) {
            return false;
        }
        const Result<ServerStatus> status = client.FetchStatus();
        return status && nlohmann::json(*status) == nlohmann::json(FullStatus());
    }

    test::TempDir dir;
    std::string path = dir.File("control");
    ControlHandlers handlers;
    platform::HeadlessMainLoop loop{false};
    std::unique_ptr<ControlServer> server;
    std::thread loopThread;
};

TEST_F(ControlServerTest, AClientGetsEveryFieldOfTheStatusAndTheAnswersOfItsRequests) {
    StartServer();
    ControlClient client;
    ASSERT_TRUE(client.Connect(path, 10s));
    const Result<ServerStatus> status = client.FetchStatus();
    ASSERT_TRUE(status) << status.Message();
    EXPECT_EQ(nlohmann::json(*status), nlohmann::json(FullStatus()));
    EXPECT_EQ(status->Rules.at(0).LastHitMs, 1765000000123);
    EXPECT_EQ(status->RatePerSecond.at(2), 18446744073709551615ULL);

    const Result<nlohmann::json> echoed = client.Request("echo", {{"text", "x"}});
    ASSERT_TRUE(echoed) << echoed.Message();
    EXPECT_EQ((*echoed)["echo"]["text"], "x");
    const Result<nlohmann::json> failed = client.Request("fail");
    EXPECT_EQ(failed.Message(), "it failed");
    const Result<nlohmann::json> unknown = client.Request("subscribe");
    EXPECT_EQ(unknown.Message(), "Unknown request \"subscribe\"");
    // The connection goes on after errors.
    EXPECT_TRUE(client.FetchStatus());
}

TEST_F(ControlServerTest, NothingListeningIsSaidAsNotRunning) {
    ControlClient client;
    EXPECT_EQ(client.Connect(path, 2s).Message(),
              "Corvane is not running (no control socket at " + path + ")");
}

// Another user is refused before anything of theirs is read, with a text that says how to get
// access; a member of the access group is served. The socket file is opened to everyone here so
// that the peer check itself is what refuses.
TEST_F(ControlServerTest, AnotherUserIsRefusedAndAMemberOfTheGroupIsServed) {
    const ::group* users = ::getgrnam("users");
    if (users == nullptr) {
        GTEST_SKIP() << "no group \"users\" here";
    }
    const gid_t usersGid = users->gr_gid;
    StartServer({.Path = path, .AccessGroup = "users", .SocketMode = 0666});

    std::string refusal;
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    {
        test::OtherUser stranger([&] {
            ControlClient client;
            const Status connected = client.Connect(path, 10s);
            const std::string& text = connected.Message();
            (void)!::write(pipeFds[1], text.data(), text.size());
            return true;
        });
        ASSERT_TRUE(stranger.Succeeded());
    }
    ::close(pipeFds[1]);
    char buffer[1024];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        refusal.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    EXPECT_EQ(refusal,
              "Permission denied: nobody may not use Corvane's control socket; add your user to "
              "the group users (and log in again), or run as root");

    // nobody again, now with the group among its supplementary groups.
    const pid_t member = ::fork();
    if (member == 0) {
        const gid_t groups[] = {usersGid};
        const bool dropped = ::setgroups(1, groups) == 0 &&
                             ::setresgid(test::OtherUser::kNobody, test::OtherUser::kNobody,
                                         test::OtherUser::kNobody) == 0 &&
                             ::setresuid(test::OtherUser::kNobody, test::OtherUser::kNobody,
                                         test::OtherUser::kNobody) == 0;
        ::_exit(dropped && Served(path) ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(member, &status, 0), member);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Each way of breaking the rules ends that connection, and only that one: a client that was
// there before is still served.
TEST_F(ControlServerTest, ABadFrameEndsOnlyItsOwnConnection) {
    StartServer({.Path = path, .IdleTimeout = 1s});
    const struct {
        const char* name;
        std::string bytes;  // after the hello, or instead of it
        bool hello;
    } cases[] = {
        {"huge length", std::string("\x7f\xff\xff\xff", 4) + "{}", true},
        {"over the limit by one", std::string("\x00\x10\x00\x01", 4), true},
        {"garbage", Framed("}{x\xff!"), true},
        {"not an object", EncodeControlFrame(nlohmann::json::array({1, 2})), true},
        {"nested too deep",
         Framed(R"({"id":1,"op":"echo","x":)" + std::string(100000, '[') +
                std::string(100000, ']') + "}"),
         true},
        {"half a frame, then nothing", std::string("\x00\x00\x01\x00", 4) + "{\"id\":", true},
        {"nothing at all", "", false},
        {"a request before the hello", EncodeControlFrame({{"id", 1}, {"op", "status"}}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControlClient earlier;
        ASSERT_TRUE(earlier.Connect(path, 10s));
        RawConnection bad(path);
        ASSERT_TRUE(bad.Connected());
        EXPECT_EQ(bad.Read()["op"], "hello");
        if (c.hello) {
            bad.Write(Hello());
            EXPECT_EQ(bad.Read()["ok"], true);
        }
        bad.Write(c.bytes);
        EXPECT_TRUE(earlier.FetchStatus());
        EXPECT_TRUE(bad.Closed());
        EXPECT_TRUE(Served(path));
    }
    EXPECT_TRUE(Served(path));
}

TEST_F(ControlServerTest, AnUnknownVersionIsRefusedWithAClearText) {
    StartServer();
    RawConnection client(path);
    EXPECT_EQ(client.Read()["version"], kControlProtocolVersion);
    client.Write(Hello(7));
    const nlohmann::json reply = client.Read();
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"], "Protocol version 7 is not supported; this program speaks version 1");
    EXPECT_TRUE(client.Closed());
}

// Requests of wrong shape get an error and the connection goes on.
TEST_F(ControlServerTest, ARequestOfTheWrongShapeIsAnsweredWithAnError) {
    StartServer();
    RawConnection client(path);
    client.Read();
    client.Write(Hello());
    client.Read();
    const struct {
        nlohmann::json request;
        const char* error;
    } cases[] = {
        {{{"op", "status"}}, "A request needs an integer \"id\""},
        {{{"id", "1"}, {"op", "status"}}, "A request needs an integer \"id\""},
        {{{"id", 1e300}, {"op", "status"}}, "A request needs an integer \"id\""},
        {{{"id", 2}, {"op", 5}}, "A request needs an \"op\" text"},
        {{{"id", 3}}, "A request needs an \"op\" text"},
    };
    for (const auto& c : cases) {
        client.Write(EncodeControlFrame(c.request));
        const nlohmann::json reply = client.Read();
        EXPECT_EQ(reply["error"], c.error) << c.request.dump();
    }
    client.Write(EncodeControlFrame({{"id", 9}, {"op", "status"}}));
    EXPECT_EQ(client.Read()["ok"], true);
}

// Hundreds of connections hold at most the limit; the rest are closed at once, and once they
// are gone a client is served again.
TEST_F(ControlServerTest, HundredsOfConnectionsCostOnlyThemselves) {
    StartServer({.Path = path, .MaxConnections = 64});
    std::vector<std::unique_ptr<RawConnection>> crowd;
    int greeted = 0;
    int turnedAway = 0;
    for (int i = 0; i < 300; ++i) {
        crowd.push_back(std::make_unique<RawConnection>(path));
        if (!crowd.back()->Connected()) {
            continue;  // the listen queue was full
        }
        const nlohmann::json first = crowd.back()->Read();
        if (first.is_object() && first["op"] == "hello") {
            ++greeted;
        } else if (first.is_object() && first["op"] == "refused") {
            ++turnedAway;
            EXPECT_EQ(first["error"],
                      "Too many connections to Corvane's control socket; try again later");
        }
    }
    EXPECT_EQ(greeted, 64);
    EXPECT_EQ(turnedAway, 300 - 64);
    crowd.clear();
    EXPECT_TRUE(test::WaitFor([&] { return Served(path); }, 10s));
}

// A connection that says nothing is closed after the idle time.
TEST_F(ControlServerTest, AnIdleConnectionIsClosed) {
    StartServer({.Path = path, .IdleTimeout = 200ms});
    RawConnection idle(path);
    EXPECT_EQ(idle.Read()["op"], "hello");
    EXPECT_TRUE(idle.Closed(5s));
}

// The main thread answers late: the client hears so in time and the connection goes on; the
// late answer is not taken for the next request's.
TEST_F(ControlServerTest, AnAnswerThatComesTooLateIsAnErrorAndTheConnectionGoesOn) {
    test::Gate gate;
    handlers["slow"] = [&gate](const nlohmann::json&) -> Result<nlohmann::json> {
        gate.Pass();
        return nlohmann::json{{"slow", "done"}};
    };
    StartServer({.Path = path, .AnswerTimeout = 1s});
    RawConnection client(path);
    client.Read();
    client.Write(Hello());
    client.Read();
    client.Write(EncodeControlFrame({{"id", 1}, {"op", "slow"}}));
    ASSERT_TRUE(gate.WaitEntered());
    EXPECT_EQ(
        client.Read(),
        nlohmann::json(
            {{"id", 1}, {"ok", false}, {"error", "The program did not answer within 1000 ms"}}));
    // Asked while the slow answer is still being made; that answer comes first and is dropped.
    client.Write(EncodeControlFrame({{"id", 2}, {"op", "echo"}}));
    gate.Release();
    const nlohmann::json reply = client.Read();
    EXPECT_EQ(reply["id"], 2) << reply.dump();
    EXPECT_EQ(reply["ok"], true) << reply.dump();
}

// The socket file: 0660 and the group when it exists, replacing a former run's.
TEST_F(ControlServerTest, TheSocketFileIsOpenOnlyToTheGroupAndAFormerOneIsReplaced) {
    {
        ControlServer former({.Path = path, .AccessGroup = "users"}, handlers, loop);
        ASSERT_TRUE(former.Start());
    }
    // A crash leaves its socket behind.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
    StartServer({.Path = path, .AccessGroup = "users"});
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    if (const ::group* users = ::getgrnam("users")) {
        EXPECT_EQ(st.st_gid, users->gr_gid);
    }
    EXPECT_TRUE(Served(path));
}

// A client that comes the moment the socket file appears is served, never refused: the file
// appears only once the program listens on it.
TEST_F(ControlServerTest, TheSocketFileAppearsOnlyOnceItListens) {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, dir.Path().c_str(), IN_CREATE | IN_MOVED_TO), 0);
    const std::string name = path.substr(path.rfind('/') + 1);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    for (int round = 0; round < 40; ++round) {
        ControlServer one({.Path = path}, handlers, loop);
        Status started;
        std::thread starting([&] { started = one.Start(); });
        bool appeared = false;
        alignas(inotify_event) char events[4096];
        while (!appeared) {
            pollfd ready{watch, POLLIN, 0};
            if (::poll(&ready, 1, 10000) != 1) {
                starting.join();
                FAIL() << "no socket file appeared: " << started.Message();
            }
            const ssize_t length = ::read(watch, events, sizeof events);
            ASSERT_GT(length, 0);
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                appeared = appeared || (event->len > 0 && name == event->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int connected =
            ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        const int error = errno;
        ::close(client);
        starting.join();
        ASSERT_TRUE(started) << started.Message();
        one.Stop();
        ASSERT_EQ(connected, 0) << "round " << round << ": " << std::strerror(error);
    }
    ::close(watch);
}

}  // namespace
}  // namespace corvane::runtime
