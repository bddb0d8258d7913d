// The runtime with its subsystems in reach, for tests that drive them directly, and with steps
// a test adds to the start sequence and the program end.
#pragma once

#include <functional>
#include <utility>

#include "runtime/Runtime.h"

namespace corvane::runtime {

// Each may be empty.
struct RuntimeSteps {
    // After the statement files, before the record files. False stops the start sequence there.
    std::function<bool()> LoadStatements;
    // After the monitor threads started; at program end after they stopped, before the record
    // lists they read are released.
    std::function<void()> StartMonitors;
    std::function<void()> StopMonitors;
};

class TestRuntime final : public Runtime {
  public:
    using Runtime::Runtime;
    // The program end runs while the steps can still be called.
    ~TestRuntime() override { Stop(); }

    // Set before Start or Load.
    void SetSteps(RuntimeSteps steps) { m_steps = std::move(steps); }

    using Runtime::Database;
    using Runtime::Engine;
    using Runtime::Load;
    using Runtime::Monitors;
    using Runtime::Options;
    using Runtime::Queue;
    using Runtime::Receiver;
    using Runtime::Records;
    using Runtime::Server;
    using Runtime::Settings;
    using Runtime::Statements;
    using Runtime::Windows;

  protected:
    bool StatementsLoaded() override { return !m_steps.LoadStatements || m_steps.LoadStatements(); }
    void MonitorsStarted() override {
        if (m_steps.StartMonitors) {
            m_steps.StartMonitors();
        }
    }
    void MonitorsStopped() override {
        if (m_steps.StopMonitors) {
            m_steps.StopMonitors();
        }
    }

  private:
    RuntimeSteps m_steps;
};

}  // namespace corvane::runtime
