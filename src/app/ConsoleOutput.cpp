#include "app/ConsoleOutput.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace corvane::app {

namespace {

// Whether the output takes a write now. The caller then writes at most PIPE_BUF bytes, which a
// writable pipe takes whole without blocking.
bool Writable(int fd) {
    for (;;) {
        pollfd output{fd, POLLOUT, 0};
        const int ready = ::poll(&output, 1, 0);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // An error or hang-up counts as writable: the write then says what is wrong.
        return ready > 0;
    }
}

std::string DroppedNote(std::uint64_t lines) {
    return "corvane: " + std::to_string(lines) +
           " lines were not written to standard output, which did not take them\n";
}

}  // namespace

ConsoleOutput::ConsoleOutput(int fd, std::size_t maxPending) : m_fd(fd), m_maxPending(maxPending) {}

void ConsoleOutput::Append(std::string_view lines) {
    std::lock_guard lock(m_mutex);
    if (m_pending.size() - m_offset + lines.size() > m_maxPending / 2) {
        FlushLocked();
    }
    if (m_pending.size() - m_offset + lines.size() > m_maxPending) {
        m_dropped += CountLines(lines);
        return;
    }
    m_pending.append(lines);
}

void ConsoleOutput::Flush() {
    std::lock_guard lock(m_mutex);
    FlushLocked();
}

void ConsoleOutput::FlushLocked() {
    const bool hadQueued = m_offset < m_pending.size();
    Outcome outcome = WriteQueued();
    if (outcome == Outcome::Done && hadQueued && m_dropped > 0) {
        // The output takes lines again: say what it missed.
        m_pending = DroppedNote(m_dropped);
        m_offset = 0;
        m_dropped = 0;
        outcome = WriteQueued();
    }
    if (outcome == Outcome::Failed) {
        // The reader is gone (or the file full): what waits would never get out.
        m_dropped += CountLines(std::string_view(m_pending).substr(m_offset));
        m_pending.clear();
        m_offset = 0;
    }
}

ConsoleOutput::Outcome ConsoleOutput::WriteQueued() {
    Outcome outcome = Outcome::Done;
    while (m_offset < m_pending.size()) {
        if (!Writable(m_fd)) {
            outcome = Outcome::Stalled;
            break;
        }
        const std::size_t size = std::min<std::size_t>(m_pending.size() - m_offset, PIPE_BUF);
        const ssize_t written = ::write(m_fd, m_pending.data() + m_offset, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            outcome = Outcome::Stalled;
            break;
        }
        if (written <= 0) {
            return Outcome::Failed;
        }
        m_offset += static_cast<std::size_t>(written);
    }
    // Written bytes leave the buffer in one move, not one per write.
    if (m_offset == m_pending.size()) {
        m_pending.clear();
        m_offset = 0;
    } else if (m_offset > m_maxPending / 2) {
        m_pending.erase(0, m_offset);
        m_offset = 0;
    }
    return outcome;
}

void ConsoleOutput::Finish(int reportFd) {
    std::lock_guard lock(m_mutex);
    FlushLocked();
    const std::uint64_t lost = m_dropped + CountLines(std::string_view(m_pending).substr(m_offset));
    m_pending.clear();
    m_offset = 0;
    m_dropped = 0;
    if (lost > 0 && Writable(reportFd)) {
        const std::string note = DroppedNote(lost);
        [[maybe_unused]] const ssize_t n = ::write(reportFd, note.data(), note.size());
    }
}

std::uint64_t ConsoleOutput::CountLines(std::string_view text) {
    // A line cut short still counts as not written.
    const auto ends = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
    return ends + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

}  // namespace corvane::app
