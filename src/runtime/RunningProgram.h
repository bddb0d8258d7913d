// The running program as a front end drives it: this process's own Runtime, or a service reached
// through its control socket (AttachedRuntime). The desktop's models see only this, so that the
// main window, the logger windows and the editors behave the same whether they show this
// process or a service.
//
// Threads: every call is made on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/Diagnostics.h"
#include "core/Settings.h"
#include "platform/Status.h"
#include "runtime/DatabaseTools.h"
#include "runtime/FilterActivity.h"
#include "runtime/LogLinePreview.h"
#include "runtime/MonitorActivity.h"
#include "runtime/RecordsConfiguration.h"
#include "runtime/ServerCounters.h"
#include "runtime/ServerStatus.h"
#include "windows/LogWindows.h"

namespace corvane::runtime {

class RunningProgram {
  public:
    virtual ~RunningProgram() = default;

    // --- Start and end (see Runtime) ---

    virtual Status Start(const std::function<void()>& beforeThreads = {}) = 0;
    virtual bool Configure() = 0;
    virtual void Stop() = 0;

    // --- Verbs ---

    virtual Status StartServer() = 0;
    virtual void StopServer() = 0;
    virtual bool ServerActive() const = 0;
    virtual std::uint16_t UdpPort() const = 0;
    virtual ServerCounters Counters() const = 0;
    virtual ServerStatus Report() const = 0;
    virtual core::TSettings CurrentSettings() const = 0;
    virtual Status SaveSettings(const core::TSettings& settings) = 0;
    virtual void OnTimer() = 0;
    virtual void AttachStatusLine(core::StatusLine* statusLine) = 0;
    virtual void SetStatus(const std::string& text, int panel = 0) = 0;
    virtual void ReportError(const std::string& text) = 0;

    // --- What the views show and the editors change ---

    virtual const std::string& DataDir() const = 0;
    virtual core::Diagnostics& Diagnostics() = 0;
    virtual windows::LogWindowRegistry& LogWindows() = 0;
    virtual RecordsConfiguration& Configuration() = 0;
    virtual DatabaseTools& Databases() = 0;
    virtual LogLinePreview& LogLinePreviews() = 0;
    virtual MonitorActivity& MonitorStatistics() = 0;
    virtual FilterActivity& FilterStatistics() = 0;

    // Where the program runs: empty for this process, otherwise what the main window's caption
    // says about the service it shows.
    virtual std::string AttachedTo() const { return {}; }
};

}  // namespace corvane::runtime
