// What the editor tests share: a desktop over a real runtime (a data directory of its own, a
// free port) and finding, clicking and typing into a dialog's controls by their names.
#pragma once

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "QtTestSupport.h"
#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "support/TestSupport.h"
#include "ui/MainWindowTestSupport.h"
#include "ui/qt/DesktopShell.h"
#include "ui/qt/MainWindow.h"
#include "ui/qt/QtMainLoop.h"
#include "ui/qt/QtUserInteraction.h"

namespace corvane::ui::qt::test {

// The main window and the real program behind it. options.DataDir is set to the desktop's own
// temporary directory.
struct TestDesktop {
    explicit TestDesktop(runtime::RuntimeOptions options) {
        options.DataDir = dir.Dir();
        model = std::make_unique<ui::TestMainWindowModel>(
            options,
            runtime::RuntimeServices{clock, eventLog, interaction, &loop, nullptr, &shell});
        form = std::make_unique<ui::qt::TfrmMain>(*model, shell, tray, clock);
        interaction.SetParent(form.get());
    }
    ~TestDesktop() {
        model->ProgramEnd();
        form.reset();
    }
    TestDesktop(const TestDesktop&) = delete;
    TestDesktop& operator=(const TestDesktop&) = delete;

    std::uint16_t Port() { return model->GetRuntime().Server().BoundPort(); }

    corvane::test::TempDir dir;
    platform::SystemClock clock;
    platform::RecordingEventLog eventLog;
    ui::qt::QtUserInteraction interaction;
    ui::qt::QtMainLoop loop;
    FakeTraySystem tray;
    ui::qt::DesktopShell shell{interaction, tray, loop.Tasks()};
    std::unique_ptr<ui::TestMainWindowModel> model;
    std::unique_ptr<ui::qt::TfrmMain> form;
};

// The control of that object name; a missing one ends the test program (a control lost its
// name).
template <class W>
W* Child(QWidget* parent, const char* name) {
    auto* child = parent->findChild<W*>(QString::fromUtf8(name));
    if (child == nullptr) {
        qFatal("no control %s", name);
    }
    return child;
}

inline void Click(QWidget* parent, const char* button) {
    QTest::mouseClick(Child<QPushButton>(parent, button), Qt::LeftButton);
}

// Replaces the edit's text as a user does: select all, delete, type.
inline void Type(QWidget* parent, const char* edit, const QString& text) {
    auto* line = Child<QLineEdit>(parent, edit);
    line->selectAll();
    QTest::keyClick(line, Qt::Key_Delete);
    QTest::keyClicks(line, text);
}

}  // namespace corvane::ui::qt::test
