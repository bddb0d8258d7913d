// The "Save to Log File" action: appends a datagram as one CR LF line to a log file named after
// the hour, day or month, and reports its own failures so that filtering always goes on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/Diagnostics.h"
#include "platform/Clock.h"

namespace corvane::processing {

class FilterLogWriter {
  public:
    static constexpr const char* kOpenErrorPrefix = "Error Writing to Log File : ";
    static constexpr const char* kExceptionStatus =
        "An exception occurred while writing to the Log File, check the error log for more "
        "information.";

    FilterLogWriter(core::Diagnostics& diagnostics, const platform::Clock& clock);
    FilterLogWriter(const FilterLogWriter&) = delete;
    FilterLogWriter& operator=(const FilterLogWriter&) = delete;

    // Writes text and CR LF to directory + "/" + the period's name + ".LOG" (split 0 day,
    // 1 month, any other value hour). Never throws; failures go to the status line and the
    // event log. The file is opened and closed for every line, so no descriptor is held between
    // lines and other programs may read, move or delete the file at any time.
    // Receiver thread only: the writer is not safe for concurrent calls.
    // Returns whether the line reached its file.
    bool WriteFilterLogFile(std::string_view directory, std::uint8_t split, std::string_view text);
    // The end of a receiver batch: nothing is held back yet.
    void EndBatch() {}

    // The file name a line written at `now` goes to.
    static std::string FileName(std::string_view directory, std::uint8_t split,
                                const platform::LocalDateTime& now);

  private:
    static void AppendFileName(std::string& out, std::string_view directory, std::uint8_t split,
                               const platform::LocalDateTime& now);
    // Appends text and CR LF in full; false with errno set otherwise. A part of the line that
    // did get in is taken out again, so the file keeps whole lines.
    static bool AppendLine(int fd, std::string_view text);
    void ReportException(std::string_view message);

    core::Diagnostics& m_diagnostics;
    const platform::Clock& m_clock;
    std::string m_path;  // reused buffer for the file name
};

}  // namespace corvane::processing
