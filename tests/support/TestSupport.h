// Small helpers shared by the tests: temporary directories, whole-file reads, waiting for a
// condition, a datagram to a local port, and a gate that holds a thread until released.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corvane::test {

// A fresh directory under /tmp, removed with its content when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }  // without a trailing "/"
    std::string Dir() const { return m_path + "/"; }    // with a trailing "/", as DataDir
    std::string File(const std::string& name) const { return m_path + "/" + name; }

  private:
    std::string m_path;
};

// prefix followed by n in decimal: Numbered("m", 7) == "m7". Tests build such names in loops,
// where GCC 12 at -O3 takes "m" + std::to_string(i) for an overlapping copy (-Wrestrict).
std::string Numbered(std::string_view prefix, long long n);

std::string ReadFile(const std::string& path);
// text with every occurrence of from replaced by to.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);
void WriteFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);
std::vector<std::string> ListDir(const std::string& path);  // sorted names

// Polls the predicate every millisecond until it holds (true) or the time is up (false).
template <class Predicate>
bool WaitFor(Predicate predicate,
             std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Sends one datagram to 127.0.0.1:port.
void SendUdp(std::uint16_t port, std::string_view text);
// A UDP port of 127.0.0.1 that nobody uses at the moment of asking.
std::uint16_t FreeUdpPort();

// Holds the first thread that passes until the test releases it: a slow database, a stuck
// event log, whatever the test needs a thread to wait in.
class Gate {
  public:
    // The first call waits for Release; later calls pass.
    void Pass() {
        std::unique_lock lock(m_mutex);
        if (m_entered) {
            return;
        }
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
    }
    bool WaitEntered(std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [this] { return m_entered; });
    }
    void Release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_released = false;
};

}  // namespace corvane::test
