// Questions and messages to the person at the screen. The desktop answers with dialogs;
// headless mode has no dialogs and writes error boxes to standard error; tests answer them.
#pragma once

#include <string_view>

namespace corvane::platform {

class UserInteraction {
  public:
    virtual ~UserInteraction() = default;
    // A modal box captioned "Error" with an error icon and one OK button.
    virtual void ShowError(std::string_view text) = 0;
};

class ConsoleInteraction final : public UserInteraction {
  public:
    void ShowError(std::string_view text) override;
};

}  // namespace corvane::platform
