// The control socket of the running program: a Unix stream socket that answers requests
// (status, reload, and later the editors' interfaces) in the frames of runtime/ControlProtocol.h.
//
// Who may connect: root, the program's own user and members of the group corvane, told by the
// peer's credentials (SO_PEERCRED, its groups by SO_PEERGROUPS). Anyone else gets one refusal
// frame before anything of theirs is read, and is closed. The socket file gets mode 0660 and
// that group when it exists.
//
// What a client can cost: its own connection. At most MaxConnections are open (more are closed
// at once); one that sends nothing for IdleTimeout, a bad frame or too large a length is closed;
// a connection has one request in flight at a time and is not read meanwhile.
//
// Threads: one thread serves the socket with epoll. A request's handler runs on the main thread
// (posted to the main loop), because every Runtime verb belongs there; its answer goes back to
// the socket's thread, which gives up waiting after AnswerTimeout and answers with an error.
// Start and Stop are main-thread calls; after Stop no handler runs.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/MainLoop.h"
#include "platform/Status.h"
#include "runtime/ControlProtocol.h"

namespace corvane::runtime {

class Runtime;

struct ControlServerOptions {
    std::string Path;                         // the socket file (see ControlSocketPath)
    std::string AccessGroup = kControlGroup;  // "": only root and the program's own user
    // The socket file's mode; 0: 0660 with AccessGroup as its group where that group exists,
    // else 0600. Connecting needs write access to it; the peer check comes after.
    unsigned SocketMode = 0;
    std::size_t MaxConnections = 64;
    std::chrono::milliseconds IdleTimeout = std::chrono::seconds(60);
    std::chrono::milliseconds AnswerTimeout = std::chrono::seconds(30);
};

// One request's answer: the fields added to {"id":N,"ok":true}, or the error's text.
using ControlHandler = std::function<Result<nlohmann::json>(const nlohmann::json& request)>;
using ControlHandlers = std::map<std::string, ControlHandler, std::less<>>;

// The requests of a running program: "status" (Runtime::Report as {"status":{...}}) and
// "reload" (the given reload, as {"reload":TEXT}) and "import" ({"text":RULES}: the rules text
// applied all or nothing, as {"import":TEXT}), and the editors' requests of
// runtime/InterfaceHandlers.h over the runtime's interfaces.
ControlHandlers RuntimeControlHandlers(Runtime& runtime, std::function<Status()> reload);

class ControlServer {
  public:
    ControlServer(ControlServerOptions options, ControlHandlers handlers, platform::MainLoop& loop);
    // Stops.
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Makes the socket (a stale file of that name is replaced) and starts its thread.
    Status Start();
    // Closes every connection and the socket, and removes the socket file.
    void Stop();

  private:
    struct Answers;
    class Worker;

    const ControlServerOptions m_options;
    const ControlHandlers m_handlers;
    platform::MainLoop& m_loop;
    std::shared_ptr<Answers> m_answers;
    std::unique_ptr<Worker> m_worker;
    std::thread m_thread;
};

}  // namespace corvane::runtime
