#include "core/Diagnostics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/FileIo.h"

namespace corvane::core {

Diagnostics::Diagnostics(std::string dataDir, const platform::Clock& clock,
                         platform::EventLogSink& eventLog, platform::UserInteraction& interaction)
    : m_dataDir(std::move(dataDir)),
      m_clock(clock),
      m_eventLog(eventLog),
      m_interaction(interaction) {}

void Diagnostics::AttachStatusLine(platform::MainLoop* loop, StatusLine* line) {
    std::lock_guard lock(m_status->mutex);
    m_status->loop = loop;
    m_status->line = line;
    m_status->pending.clear();
}

Diagnostics::~Diagnostics() {
    // Tasks still queued in the loop must not reach a line that may be gone with this object.
    AttachStatusLine(nullptr, nullptr);
}

void Diagnostics::SetStatus(std::string_view text, int panel) {
    try {
        StatusChannel& channel = *m_status;
        std::lock_guard lock(channel.mutex);
        if (panel == 0) {
            channel.latest.assign(text);
        }
        if (channel.loop == nullptr || channel.line == nullptr) {
            return;
        }
        const bool post = channel.pending.empty();
        if (channel.pending.size() >= kMaxPendingStatus) {
            channel.pending.back() = {panel, std::string(text)};
        } else {
            channel.pending.push_back({panel, std::string(text)});
        }
        if (post) {
            channel.loop->Post([status = m_status] { ApplyPending(*status); });
        }
    } catch (...) {
        // Reporting never fails its caller: a text that cannot be queued is lost, and the
        // status line shows the next one.
    }
}

std::string Diagnostics::LatestStatus() const {
    try {
        std::lock_guard lock(m_status->mutex);
        return m_status->latest;
    } catch (...) {
        return {};
    }
}

void Diagnostics::ApplyPending(StatusChannel& channel) {
    for (;;) {
        PendingStatus status;
        StatusLine* line = nullptr;
        {
            std::lock_guard lock(channel.mutex);
            if (channel.pending.empty() || channel.line == nullptr) {
                channel.pending.clear();
                return;
            }
            status = std::move(channel.pending.front());
            channel.pending.pop_front();
            line = channel.line;
        }
        try {
            line->ShowStatus(status.panel, status.text);
        } catch (...) {
            // A status line that fails on one text loses that text only; the rest still come.
        }
    }
}

std::string Diagnostics::ErrorLogPath(const platform::LocalDateTime& day) const {
    char name[32];
    std::snprintf(name, sizeof name, "ERR%04d%02d%02d.LOG", day.year % 10000, day.month % 100,
                  day.day % 100);
    return m_dataDir + name;
}

void Diagnostics::LogError(std::string_view text) {
    try {
        std::lock_guard lock(m_errorLogMutex);
        // The date is read at the moment of writing, so entries after midnight open a new file.
        const std::string path = ErrorLogPath(m_clock.Now());
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            // Text and line end in one write: no other append can come between them.
            platform::WriteAll(fd, text, "\r\n");
            ::close(fd);
        }
    } catch (...) {
        // Reporting never fails its caller: an entry that cannot be written (no rights, a full
        // disk) is lost, and the status line below still shows it.
    }
    SetStatus(text, 0);
}

void Diagnostics::ReportToEventLog(std::string_view text, platform::EventType type,
                                   std::uint16_t category, std::uint32_t eventId,
                                   std::string_view source) {
    try {
        m_eventLog.Write({std::string(source), type, category, eventId, std::string(text)});
    } catch (...) {
        // Reporting never fails its caller: an entry the sink cannot take is lost.
    }
}

void Diagnostics::ShowErrorBox(std::string_view text) {
    try {
        m_interaction.ShowError(text);
    } catch (...) {
        // Reporting never fails its caller: a box that cannot be shown is not shown.
    }
}

}  // namespace corvane::core
