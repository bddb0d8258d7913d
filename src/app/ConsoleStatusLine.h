// The status line of headless mode: each change of panel 0 becomes one line on standard output.
#pragma once

#include <string>

#include "app/ConsoleOutput.h"
#include "core/Diagnostics.h"

namespace corvane::app {

class ConsoleStatusLine final : public core::StatusLine {
  public:
    explicit ConsoleStatusLine(ConsoleOutput& out) : m_out(out) {}

    void ShowStatus(int panel, const std::string& text) override {
        if (panel != 0 || text == m_text) {
            return;
        }
        m_text = text;
        if (text.empty()) {  // a cleared panel prints nothing
            return;
        }
        m_out.Append(text + '\n');
        m_out.Flush();
    }

  private:
    ConsoleOutput& m_out;
    std::string m_text;
};

}  // namespace corvane::app
