// The user interaction of tests: questions are answered from answers the test queued, and every
// box and question is recorded in order. A question without a queued answer is cancelled (No),
// as in headless mode.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/UserInteraction.h"

namespace corvane::test {

class ScriptedInteraction final : public platform::UserInteraction {
  public:
    // The next answer to InputBox or to one of the file and folder dialogs; nullopt cancels.
    void QueueAnswer(std::optional<std::string> answer);
    // The next answer to ConfirmYesNo.
    void QueueYesNo(bool yes);

    // One line per box or question, in order: "Error <text>", "Information <text>",
    // "YesNo <text>", "InputBox <caption>|<prompt>|<default>",
    // "SaveFileDialog <title>|<filter>|<initial file>", "OpenFileDialog ..." and
    // "FolderDialog <title>|<initial folder>".
    std::vector<std::string> Asked() const;
    // Queued answers that no question took.
    std::size_t UnusedAnswers() const;

    void ShowError(std::string_view text) override;
    void ShowInformation(std::string_view text) override;
    bool ConfirmYesNo(std::string_view text) override;
    std::optional<std::string> InputBox(std::string_view caption, std::string_view prompt,
                                        std::string_view defaultText) override;
    std::optional<std::string> SaveFileDialog(std::string_view title, std::string_view filter,
                                              std::string_view initialFile) override;
    std::optional<std::string> OpenFileDialog(std::string_view title, std::string_view filter,
                                              std::string_view initialFile) override;
    std::optional<std::string> FolderDialog(std::string_view title,
                                            std::string_view initialDir) override;

  private:
    std::optional<std::string> Answer(std::string line);

    mutable std::mutex m_mutex;  // a worker thread may show an error box through Diagnostics
    std::deque<std::optional<std::string>> m_answers;
    std::deque<bool> m_yesNo;
    std::vector<std::string> m_asked;
};

}  // namespace corvane::test
