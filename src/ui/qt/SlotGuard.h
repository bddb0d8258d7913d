// The boundary between Qt's event loop and the program's code. An error must not cross into Qt
// (which cannot unwind through its own frames): every slot and event handler that runs program
// code runs it through RunGuarded or Guarded, which hand what escapes to an ErrorReport, the
// program's event log entry for errors that escape a menu entry or a button.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

namespace corvane::ui::qt {

using ErrorReport = std::function<void(const std::string&)>;

// Hands text to report; with no report set, or one that fails itself, to standard error.
void ReportEscaped(const ErrorReport& report, const std::string& text) noexcept;

// Runs body now; what escapes it goes to report.
template <class Body>
void RunGuarded(const ErrorReport& report, Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (const std::exception& e) {
        ReportEscaped(report, e.what());
    } catch (...) {
        ReportEscaped(report, "Unknown error");
    }
}

// A slot for QObject::connect: body, with any of the signal's arguments it takes, through
// RunGuarded. report is read when the slot runs, so it must outlive the connection.
template <class Body>
class GuardedSlot {
  public:
    GuardedSlot(const ErrorReport& report, Body body)
        : m_report(&report), m_body(std::move(body)) {}

    // Viable only for the argument lists body takes, so that Qt passes it as many of the
    // signal's arguments as it wants.
    template <class... Args>
    auto operator()(Args&&... args) const
        -> decltype(std::invoke(std::declval<const Body&>(), std::forward<Args>(args)...), void()) {
        RunGuarded(*m_report, [&] { std::invoke(m_body, std::forward<Args>(args)...); });
    }

  private:
    const ErrorReport* m_report;
    Body m_body;
};

template <class Body>
GuardedSlot<std::decay_t<Body>> Guarded(const ErrorReport& report, Body&& body) {
    return GuardedSlot<std::decay_t<Body>>(report, std::forward<Body>(body));
}

}  // namespace corvane::ui::qt
