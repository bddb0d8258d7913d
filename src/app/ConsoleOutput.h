// Standard output of headless mode, shared by the status line (main thread) and the logger rows
// (receiver thread). It never waits for the reader: a write goes out only when poll says the
// output takes it now, PIPE_BUF bytes at a time, so a reader that stalls or goes away costs lines,
// never the receiver or the program's end. Lines that cannot wait (more than maxPending bytes
// queued) or cannot be written (the reader went away) are dropped and counted; the count is said
// on the output once it takes lines again, or on standard error at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace corvane::app {

class ConsoleOutput {
  public:
    explicit ConsoleOutput(int fd, std::size_t maxPending = 256 * 1024);

    // Queues the text (whole lines, each with its "\n"); writes now when much is waiting.
    void Append(std::string_view lines);
    // Writes what the output takes now, without waiting.
    void Flush();
    // The program's end: a last Flush, then the lines that never got out are said on reportFd.
    void Finish(int reportFd);

  private:
    enum class Outcome { Done, Stalled, Failed };
    // Writes queued bytes while the output takes them. m_mutex held.
    Outcome WriteQueued();
    void FlushLocked();
    static std::uint64_t CountLines(std::string_view text);

    const int m_fd;
    const std::size_t m_maxPending;
    std::mutex m_mutex;     // guards the members below
    std::string m_pending;  // bytes from m_offset on are still to be written
    std::size_t m_offset = 0;
    std::uint64_t m_dropped = 0;
};

}  // namespace corvane::app
