// "About Corvane": name, version, the maker's links and the system the program runs on.
#pragma once

#include <QDialog>

class QLabel;

namespace corvane::ui::qt {

class TfrmAbout final : public QDialog {
    Q_OBJECT
  public:
    explicit TfrmAbout(QWidget* parent = nullptr);
    QString OsText() const;

  private:
    QLabel* m_os;
};

}  // namespace corvane::ui::qt
