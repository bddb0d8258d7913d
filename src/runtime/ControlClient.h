// A client of the running program's control socket (runtime/ControlServer.h): `corvane -status`
// and `-reload` use it, and so will an attached desktop. Blocking, one request at a time; every
// wait is bounded by the timeout given to Connect.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/Status.h"
#include "runtime/ControlProtocol.h"
#include "runtime/ServerStatus.h"

namespace corvane::runtime {

class ControlClient {
  public:
    ControlClient() = default;
    ~ControlClient();
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;

    // Connects and exchanges the hellos. The error says what a user can do: "Corvane is not
    // running (no control socket at PATH)", the server's refusal text, or a version mismatch.
    Status Connect(const std::string& path,
                   std::chrono::milliseconds timeout = std::chrono::seconds(35));
    // Sends {"id":N,"op":op} with the fields of `fields` and returns the reply's object once it
    // says ok; its error text otherwise. Messages the server sends on its own are skipped.
    Result<nlohmann::json> Request(const std::string& op,
                                   const nlohmann::json& fields = nlohmann::json::object());

    // The connection failed (closed, timed out, garbled): no later request can succeed. An error
    // answer to a request leaves it whole.
    bool Broken() const { return m_fd < 0 || m_broken; }

    Result<ServerStatus> FetchStatus();
    // The program's reload; the reply's text on success.
    Result<std::string> Reload();
    // Applies a rules text to the running program, all or nothing; the reply's text on success.
    Result<std::string> Import(const std::string& rulesText);

  private:
    Status SendMessage(const nlohmann::json& message);
    Result<nlohmann::json> ReceiveMessage();

    int m_fd = -1;
    std::string m_path;
    std::chrono::milliseconds m_timeout{0};
    ControlFrameReader m_reader;
    std::int64_t m_nextId = 1;
    bool m_broken = false;
};

}  // namespace corvane::runtime
