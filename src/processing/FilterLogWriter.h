// The "Save to Log File" action: appends a datagram as one CR LF line to a log file named after
// the hour, day or month, and reports its own failures so that filtering always goes on.
//
// Lines are collected per file while the receiver works through one batch of messages and go
// out at the batch's end: one open, one write and one close per file and batch. At low rates a
// batch is one message, so each line reaches its file as it arrives; at high rates the cost per
// line falls to a copy. The file is closed after every batch, so other programs may read, move
// or rotate it between batches.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Diagnostics.h"
#include "platform/Clock.h"

namespace corvane::processing {

class FilterLogWriter {
  public:
    static constexpr const char* kOpenErrorPrefix = "Error Writing to Log File : ";
    static constexpr const char* kExceptionStatus =
        "An exception occurred while writing to the Log File, check the error log for more "
        "information.";
    // A file's lines are written early once this many bytes wait, so a huge batch never holds
    // more than this per file.
    static constexpr std::size_t kFlushBytes = 256 * 1024;

    FilterLogWriter(core::Diagnostics& diagnostics, const platform::Clock& clock);
    FilterLogWriter(const FilterLogWriter&) = delete;
    FilterLogWriter& operator=(const FilterLogWriter&) = delete;

    // Takes text and CR LF for the log file of directory and split (core::LogFileName), the
    // period read from the clock now. The line is written
    // at the end of the batch; failures are reported then. Receiver thread only.
    void WriteFilterLogFile(std::string_view directory, std::uint8_t split, std::string_view text);
    // Writes every waiting line, file by file, in the order the lines came. Never throws.
    void EndBatch();

  private:
    struct PendingFile {
        std::string path;
        std::string lines;
        bool used = false;  // holds lines of the current batch
    };

    // Opens, appends and closes; reports a failure. Leaves file.lines empty.
    void Flush(PendingFile& file);
    void ReportException(std::string_view message);

    core::Diagnostics& m_diagnostics;
    const platform::Clock& m_clock;
    std::string m_path;                // reused buffer for the file name
    std::vector<PendingFile> m_files;  // kept between batches, with their buffers
    std::size_t m_used = 0;            // m_files[0..m_used) hold lines of this batch
};

}  // namespace corvane::processing
