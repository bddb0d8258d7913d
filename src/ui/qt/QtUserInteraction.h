// The desktop's boxes and questions: Qt message boxes, an input box and Qt's own (not the
// platform's) file and folder dialogs, so that they look and behave the same everywhere.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include "platform/UserInteraction.h"

namespace corvane::ui::qt {

// "Comma Delimited|*.csv|All Files|*.*" -> "Comma Delimited (*.csv);;All Files (*.*)".
QString QtFileFilter(std::string_view filter);

class QtUserInteraction final : public platform::UserInteraction {
  public:
    // Boxes are centred on the parent once there is one (the main window).
    void SetParent(QWidget* parent) { m_parent = parent; }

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
    QWidget* Parent() const;
    std::optional<std::string> FileDialog(bool save, std::string_view title,
                                          std::string_view filter, std::string_view initialFile);

    QPointer<QWidget> m_parent;
};

}  // namespace corvane::ui::qt
