// How a line would be cut: the log formats editor shows the user what each field of a format
// receives from a sample line, with the parser the monitor threads use and the fields as they
// stand at that moment. Only values cross it, so that a front end attached to a service can
// offer the same over a socket.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Diagnostics.h"
#include "core/RecordLists.h"
#include "platform/Status.h"

namespace corvane::runtime {

class LogLinePreview {
  public:
    virtual ~LogLinePreview() = default;

    // The values of line cut by the fields of the format with that number, entry i for the
    // field whose FieldOrder is i; the line is taken as given. An error when the parser failed
    // (it has written the error log entry then).
    virtual Result<std::vector<std::string>> CutLine(std::int32_t formatNumber,
                                                     std::string_view line) = 0;
};

// The fields of this process's LogFieldList.
class LocalLogLinePreview final : public LogLinePreview {
  public:
    // Both outlive this object.
    LocalLogLinePreview(const core::LogFieldList& fields, core::Diagnostics& diagnostics)
        : m_fields(fields), m_diagnostics(diagnostics) {}

    Result<std::vector<std::string>> CutLine(std::int32_t formatNumber,
                                             std::string_view line) override;

  private:
    const core::LogFieldList& m_fields;
    core::Diagnostics& m_diagnostics;
};

}  // namespace corvane::runtime
