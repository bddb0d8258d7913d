// The status line of headless mode: each change of panel 0 becomes one line on standard output.
#pragma once

#include <cstdio>
#include <string>

#include "ui/MainWindowModel.h"

namespace corvane::app {

class ConsoleStatusLine final : public ui::MainWindowObserver {
  public:
    explicit ConsoleStatusLine(std::FILE* out = stdout) : m_out(out) {}

    void StatusChanged(int panel, const std::string& text) override {
        if (panel != 0 || text == m_text) {
            return;
        }
        m_text = text;
        if (text.empty()) {  // a cleared panel prints nothing
            return;
        }
        std::fprintf(m_out, "%s\n", text.c_str());
        std::fflush(m_out);
    }

  private:
    std::FILE* m_out;
    std::string m_text;
};

}  // namespace corvane::app
