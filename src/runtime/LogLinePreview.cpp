#include "runtime/LogLinePreview.h"

#include "monitoring/LogLineParser.h"

namespace corvane::runtime {

Result<std::vector<std::string>> LocalLogLinePreview::CutLine(std::int32_t formatNumber,
                                                              std::string_view line) {
    // A parser of its own for each call: the preview is rare, and the parser keeps state
    // between lines that belongs to one thread.
    monitoring::LogLineParser parser(m_fields, m_diagnostics);
    std::vector<std::string_view> views;
    const bool cut = parser.CutLogLine(formatNumber, line, views);
    if (!cut) {
        return Status::Error("The sample line could not be cut");
    }
    return std::vector<std::string>(views.begin(), views.end());
}

}  // namespace corvane::runtime
