#include "processing/FilterLogWriter.h"

#include <exception>
#include <new>
#include <span>

#include "core/LogFiles.h"
#include "platform/FileIo.h"

namespace corvane::processing {

FilterLogWriter::FilterLogWriter(core::Diagnostics& diagnostics, const platform::Clock& clock)
    : m_diagnostics(diagnostics), m_clock(clock) {}

void FilterLogWriter::WriteFilterLogFile(std::string_view directory, std::uint8_t split,
                                         std::string_view text) {
    try {
        m_path.clear();
        core::AppendLogFileName(m_path, directory, split,
                                m_clock.Now());  // one reading of the clock
        PendingFile* file = nullptr;
        for (std::size_t i = 0; i < m_used; ++i) {
            if (m_files[i].path == m_path) {
                file = &m_files[i];
                break;
            }
        }
        if (file == nullptr) {
            if (m_used == m_files.size()) {
                m_files.emplace_back();
            }
            file = &m_files[m_used++];
            file->path = m_path;
            file->lines.clear();
        }
        file->lines.append(text);
        file->lines += "\r\n";
        if (file->lines.size() >= kFlushBytes) {
            Flush(*file);
        }
    } catch (const std::bad_alloc&) {
        ReportException("out of memory");
    }
}

void FilterLogWriter::EndBatch() {
    for (std::size_t i = 0; i < m_used; ++i) {
        if (!m_files[i].lines.empty()) {
            Flush(m_files[i]);
        }
    }
    m_used = 0;
    // A burst leaves big buffers behind; give them back rather than hold them for good.
    for (PendingFile& file : m_files) {
        if (file.lines.capacity() > 2 * kFlushBytes) {
            std::string().swap(file.lines);
        }
    }
}

void FilterLogWriter::Flush(PendingFile& file) {
    const std::size_t end = file.lines.size();  // all of them or none: one "line" to the append
    const core::LineAppend result =
        core::AppendLines(file.path, file.lines, std::span<const std::size_t>(&end, 1));
    file.lines.clear();
    if (result.error == 0) {
        return;
    }
    if (!result.opened) {
        m_diagnostics.SetStatus(kOpenErrorPrefix + std::to_string(result.error), 0);
        return;
    }
    ReportException(file.path + ": " + platform::ErrnoText(result.error));
}

void FilterLogWriter::ReportException(std::string_view message) {
    try {
        std::string entry = "Exception logging data to file [";
        entry.append(message);
        entry += ']';
        // The status text sends the reader to the error log, so the error log gets the details;
        // LogError shows its own text first, the status text below replaces it.
        m_diagnostics.LogError(entry);
        m_diagnostics.SetStatus(kExceptionStatus, 0);
        m_diagnostics.ReportToEventLog(entry);
    } catch (const std::bad_alloc&) {
        // No memory for the entry's text: the fixed status text still says something failed.
        m_diagnostics.SetStatus(kExceptionStatus, 0);
    }
}

}  // namespace corvane::processing
