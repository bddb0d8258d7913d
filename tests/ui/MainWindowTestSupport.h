// The main window model over a runtime of its own, as a front end builds the two; the test
// reaches the runtime's subsystems through GetRuntime.
#pragma once

#include <utility>

#include "runtime/TestRuntime.h"
#include "ui/MainWindowModel.h"

namespace corvane::ui {

namespace detail {
// A base, so that the runtime is made before the model and goes after it.
struct RuntimeHolder {
    RuntimeHolder(runtime::RuntimeOptions options, const runtime::RuntimeServices& services)
        : heldRuntime(std::move(options), services) {}
    runtime::TestRuntime heldRuntime;
};
}  // namespace detail

class TestMainWindowModel final : private detail::RuntimeHolder, public MainWindowModel {
  public:
    // services.Loop must be set; services.StatusLine is not used (the model is the status line).
    TestMainWindowModel(runtime::RuntimeOptions options, const runtime::RuntimeServices& services,
                        MainWindowHooks hooks = {})
        : RuntimeHolder(std::move(options), services),
          MainWindowModel(heldRuntime, *services.Loop, services.Interaction, services.Shell,
                          std::move(hooks)) {}

    runtime::TestRuntime& GetRuntime() { return heldRuntime; }
};

}  // namespace corvane::ui
