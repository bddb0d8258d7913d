// Messages and questions for the person at the screen: the only way any part of the program
// shows a box or asks something. The desktop answers with dialogs; headless mode has none and
// answers every question as cancelled; tests answer from a script. Main thread only.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::platform {

class UserInteraction {
  public:
    virtual ~UserInteraction() = default;

    // A modal box captioned "Error" with an error icon and one OK button.
    virtual void ShowError(std::string_view text) = 0;
    // A modal box with an information icon and one OK button.
    virtual void ShowInformation(std::string_view text) = 0;
    // A question with the buttons Yes and No; true for Yes.
    virtual bool ConfirmYesNo(std::string_view text) = 0;
    // A one-line text entry starting with defaultText; nullopt when cancelled.
    virtual std::optional<std::string> InputBox(std::string_view caption, std::string_view prompt,
                                                std::string_view defaultText) = 0;

    // File dialogs return the chosen path, or nullopt when cancelled. A filter lists pairs of
    // description and pattern, all separated by "|": "Text File|*.txt|All Files|*.*". An empty
    // initialFile starts with an empty name.
    virtual std::optional<std::string> SaveFileDialog(std::string_view title,
                                                      std::string_view filter,
                                                      std::string_view initialFile) = 0;
    // Only an existing file can be chosen.
    virtual std::optional<std::string> OpenFileDialog(std::string_view title,
                                                      std::string_view filter,
                                                      std::string_view initialFile) = 0;
    // The chosen folder without a trailing "/". An empty initialDir starts where the desktop
    // starts by default.
    virtual std::optional<std::string> FolderDialog(std::string_view title,
                                                    std::string_view initialDir) = 0;
};

// Headless mode: an error box's text goes to standard error and an information box's text to
// standard output, one line each; there are no dialogs, so every question is answered as
// cancelled, or No.
class ConsoleInteraction final : public UserInteraction {
  public:
    explicit ConsoleInteraction(std::FILE* out = stdout, std::FILE* err = stderr)
        : m_out(out), m_err(err) {}

    void ShowError(std::string_view text) override;
    void ShowInformation(std::string_view text) override;
    bool ConfirmYesNo(std::string_view) override { return false; }
    std::optional<std::string> InputBox(std::string_view, std::string_view,
                                        std::string_view) override {
        return std::nullopt;
    }
    std::optional<std::string> SaveFileDialog(std::string_view, std::string_view,
                                              std::string_view) override {
        return std::nullopt;
    }
    std::optional<std::string> OpenFileDialog(std::string_view, std::string_view,
                                              std::string_view) override {
        return std::nullopt;
    }
    std::optional<std::string> FolderDialog(std::string_view, std::string_view) override {
        return std::nullopt;
    }

  private:
    std::FILE* m_out;
    std::FILE* m_err;
};

}  // namespace corvane::platform
