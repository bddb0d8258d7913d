// Helpers of the Qt widget tests: a notification area stand-in (the offscreen platform has none),
// answering the next modal dialog from a timer, and failing on unexpected warnings.
#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>

#include "ui/qt/TrayIcon.h"

namespace corvane::ui::qt::test {

class FakeTrayIcon final : public TrayIcon {
    Q_OBJECT
  public:
    FakeTrayIcon(int id, const bool& available, QObject* parent)
        : TrayIcon(parent), m_id(id), m_available(available) {}
    bool Add(const QIcon&, const QString& tip) override {
        if (!m_available) {
            return false;
        }
        m_tip = tip;
        m_shown = true;
        return true;
    }
    void Remove() override { m_shown = false; }
    bool Shown() const override { return m_shown; }
    void SetMenu(QMenu* menu) override { m_menu = menu; }

    int Id() const { return m_id; }
    QString Tip() const { return m_tip; }
    QMenu* Menu() const { return m_menu; }

  private:
    int m_id;
    const bool& m_available;
    bool m_shown = false;
    QString m_tip;
    QMenu* m_menu = nullptr;
};

// A notification area that a test switches on and off; it knows every icon made.
class FakeTraySystem final : public TraySystem {
  public:
    bool available = true;

    bool Available() const override { return available; }
    std::unique_ptr<TrayIcon> CreateIcon(int id, QObject* parent) override;
    // The last icon made with this id, or nullptr.
    FakeTrayIcon* Icon(int id) const;

  private:
    std::map<int, QPointer<FakeTrayIcon>> m_icons;
};

// Runs fn on the next modal widget (dialog or message box) that appears within the time, of the
// class named (any class when null); fails the test if none does. Set it up before the action
// that opens the dialog.
void OnNextModal(std::function<void(QWidget*)> fn, const char* className = nullptr,
                 int timeoutMs = 10000);

// Answers the next message box with button; its text goes to shown (the caller compares it
// after the action, where a failed comparison ends the test).
void AnswerMessageBox(QMessageBox::StandardButton button, QString* shown);

// Makes every warning fail the test except those the offscreen platform always prints.
void FailOnUnexpectedWarnings();

}  // namespace corvane::ui::qt::test
