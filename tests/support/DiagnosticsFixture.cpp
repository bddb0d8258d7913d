#include "support/DiagnosticsFixture.h"

namespace corvane::test {

void RecordingStatusLine::ShowStatus(int panel, const std::string& text) {
    if (panel != 0) {
        return;
    }
    m_texts.push_back(text);
    m_current = text;
}

DiagnosticsFixture::DiagnosticsFixture(std::string dataDir, platform::LocalDateTime now)
    : clock(now), diagnostics(std::move(dataDir), clock, eventLog, interaction) {
    diagnostics.AttachStatusLine(&loop, &statusLine);
}

DiagnosticsFixture::~DiagnosticsFixture() {
    diagnostics.AttachStatusLine(nullptr, nullptr);
}

void DiagnosticsFixture::Pump() {
    // The quit task queues behind the texts posted so far, so they are all applied first.
    loop.Post([this] { loop.Quit(); });
    loop.Run(nullptr);
}

const std::vector<std::string>& DiagnosticsFixture::Statuses() {
    Pump();
    return statusLine.Texts();
}

const std::string& DiagnosticsFixture::Status() {
    Pump();
    return statusLine.Current();
}

}  // namespace corvane::test
