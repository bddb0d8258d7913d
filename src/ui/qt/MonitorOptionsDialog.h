// "Monitor Options": the one per-monitor option, whether an empty file takes the place of a
// processed one. Made for each showing and gone after it.
#pragma once

#include <QDialog>

class QCheckBox;
class QPushButton;

namespace corvane::ui::qt {

class TfrmMonOptions final : public QDialog {
    Q_OBJECT
  public:
    explicit TfrmMonOptions(QWidget* parent = nullptr);

    void SetCreateEmptyFile(bool createEmpty);
    bool CreateEmptyFile() const;

    // Shows the dialog modally with the box ticked as createEmpty; the box's state when closed.
    static bool Ask(QWidget* parent, bool createEmpty);

  private:
    QCheckBox* m_createEmpty;
    QPushButton* m_close;
};

}  // namespace corvane::ui::qt
