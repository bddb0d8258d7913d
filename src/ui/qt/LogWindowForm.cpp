/*
 * Puts one logger window on screen and carries the user's actions to windows::LogWindowModel,
 * which answers through LogWindowFormView with calls back into the form. Rows take another path:
 * LogTableModel brings its range in line with the window and emits Synced, on which the form
 * updates the row count and scrolls. Form and model name rows by sequence number, since grid row
 * numbers shift when old rows are trimmed. Geometry also travels both ways, so applying it holds
 * back the handler that would store it again.
 */
#include "ui/qt/LogWindowForm.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QStatusBar>
#include <QTableView>
#include <utility>

#include "ui/qt/Icons.h"
#include "ui/qt/LogTableModel.h"
#include "ui/qt/QtText.h"

namespace corvane::ui::qt {

namespace {

// Holds only until the first resizeEvent, which sets panel 0's limit from the window's width.
constexpr int kPanel0Width = 500;
constexpr int kPanel1Width = 50;
// Panel 0 takes the window's width less this, so that the row count keeps its room.
constexpr int kPanel0Margin = 100;

// The grid lays its rows out lazily; a scroll right after new rows must see them laid out.
class LogGrid final : public QTableView {
  public:
    using QTableView::QTableView;
    void ScrollToCentre(const QModelIndex& index) {
        executeDelayedItemsLayout();
        scrollTo(index, QAbstractItemView::PositionAtCenter);
    }
};

}  // namespace

TfrmLogWindow::TfrmLogWindow(windows::LogWindowModel& window,
                             platform::UserInteraction& interaction, TraySystem& tray,
                             MainThreadTasks& tasks, const ErrorReport& reportError,
                             const RowTester* rowTester)
    : m_window(window),
      m_reportError(reportError),
      m_rowTester(rowTester),
      m_interaction(interaction),
      m_tray(tray) {
    setWindowTitle(ToDisplayQString(window.Caption()));
    setWindowIcon(LoggerIcon());
    setObjectName(QStringLiteral("frmLogWindow"));

    // The model's constructor already syncs, before Synced is connected below, so rows present at
    // this point raise no signal the form hears. The ShowRowCount at the end of the constructor
    // covers them.
    m_model = new LogTableModel(window, tasks, m_reportError, this);
    m_grid = new LogGrid(this);
    m_grid->setObjectName(QStringLiteral("vtLogs"));
    m_grid->setModel(m_model);
    m_grid->viewport()->setObjectName(QStringLiteral("vtLogsViewport"));
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setWordWrap(false);
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    m_grid->verticalHeader()->hide();
    // Fixed row heights: the view never measures rows, whatever the rate of new ones.
    m_grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_grid->verticalHeader()->setDefaultSectionSize(m_grid->fontMetrics().height() + 4);
    m_grid->horizontalHeader()->setStretchLastSection(false);
    m_grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_grid->installEventFilter(this);
    setCentralWidget(m_grid);

    for (int panel = 0; panel < 2; ++panel) {
        m_panels[panel] = new QLabel(this);
        m_panels[panel]->setObjectName(QStringLiteral("panel%1").arg(panel));
    }
    // Long texts are cut rather than widening the window.
    m_panels[0]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_panels[0]->setMaximumWidth(kPanel0Width);
    m_panels[1]->setMinimumWidth(kPanel1Width);
    statusBar()->addWidget(m_panels[0], 1);
    statusBar()->addWidget(m_panels[1], 1);

    BuildMenu();

    connect(m_model, &LogTableModel::Synced, this,
            Slot([this](bool removed, bool inserted) { Synced(removed, inserted); }));
    connect(m_grid, &QWidget::customContextMenuRequested, this,
            Slot([this](const QPoint& position) { ShowContextMenu(position); }));
    connect(m_grid->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            Slot([this] { SelectionChanged(); }));
    connect(m_grid->horizontalHeader(), &QHeaderView::sectionResized, this,
            Slot([this] { RememberGeometry(); }));
    ApplyGeometry();
    ShowRowCount();
}

TfrmLogWindow::~TfrmLogWindow() = default;

LogWindowFormView::LogWindowFormView(windows::LogWindowModel& window,
                                     platform::UserInteraction& interaction, TraySystem& tray,
                                     MainThreadTasks& tasks, const ErrorReport& reportError,
                                     const RowTester* rowTester)
    : m_form(new TfrmLogWindow(window, interaction, tray, tasks, reportError, rowTester)) {}

// The form is made without a parent, so no other widget deletes it. Its model, grid and menu are
// its children and go with it.
LogWindowFormView::~LogWindowFormView() {
    delete m_form;
}

bool LogWindowFormView::AddTrayIcon() {
    return m_form->AddTrayIcon();
}

void LogWindowFormView::RemoveTrayIcon() {
    m_form->RemoveTrayIcon();
}

void LogWindowFormView::ShowWindow(bool fromTray) {
    m_form->ShowWindow(fromTray);
}

// Uses hide(), not close(): a close would arrive in closeEvent, which ignores it and calls the
// model's Close again.
void LogWindowFormView::HideWindow() {
    m_form->hide();
}

void LogWindowFormView::StateChanged(windows::LogWindowAspect aspect) {
    m_form->StateChanged(aspect);
}

void TfrmLogWindow::BuildMenu() {
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("pmLogWindow"));
    const auto add = [this](const char* caption, const char* name, auto slot) {
        QAction* action = m_menu->addAction(QString::fromUtf8(caption));
        action->setObjectName(QString::fromUtf8(name));
        connect(action, &QAction::triggered, this, Slot(slot));
        return action;
    };
    add("Show/&Hide Logger Window", "mnuShowHide", [this] { m_window.ShowHide(0); });
    add("&Find...", "mnuFind", [this] { m_window.Find(m_interaction); });
    add("F&ind Again", "mnuFindAgain", [this] { m_window.FindAgain(m_interaction); });
    // Syncs at once, so the grid empties with the click instead of waiting for the queued
    // notification, which may be delayed by up to kMinSyncIntervalMs.
    add("C&lear Window", "mnuClear", [this] {
        m_window.ClearRows();
        m_model->Sync();
    });
    add("&Save to LogFile", "mnuSave", [this] { m_window.SaveToCsv(m_interaction); });
    QAction* autoLog = add("Auto-Log to file", "mnuAutoLog", [] {});
    autoLog->setEnabled(false);
    m_autoScrollAction =
        add("&Auto-scroll", "mnuAutoScroll", [this] { m_window.ToggleAutoScroll(); });
    // A checkable action flips its own mark when chosen; StateChanged then sets it from the model.
    // That setChecked emits no triggered signal, so it cannot toggle the model a second time.
    m_autoScrollAction->setCheckable(true);
    m_autoScrollAction->setChecked(m_window.AutoScroll());
    add("&Close Log Window", "mnuCloseLogWindow", [this] { m_window.CloseLogWindow(); });
    // The pointer decides here, once, whether the entry exists. The function it points to is
    // tested at each click, so it may be filled in after the form is built.
    if (m_rowTester != nullptr) {
        m_menu->addSeparator();
        add("&Test Against Filter Rules", "mnuTestRow", [this] {
            const std::optional<std::uint64_t> selected = m_window.SelectedSequence();
            if (!selected || !*m_rowTester) {
                return;
            }
            // The selected row may have left the window by now; then no row comes back and the
            // tester is not called.
            if (const std::optional<windows::TLogRow> row = m_window.RowBySequence(*selected)) {
                (*m_rowTester)(*row);
            }
        });
    }
}

QString TfrmLogWindow::PanelText(int panel) const {
    return panel == 0 || panel == 1 ? m_panels[panel]->text() : QString();
}

bool TfrmLogWindow::AddTrayIcon() {
    // Made on the first call and kept, so later calls neither create a second icon nor connect
    // DoubleClicked twice. The menu must already exist, which BuildMenu in the constructor sees
    // to.
    if (!m_trayIcon) {
        m_trayIcon = m_tray.CreateIcon(m_window.WindowId(), this);
        m_trayIcon->SetMenu(m_menu);
        connect(m_trayIcon.get(), &TrayIcon::DoubleClicked, this,
                Slot([this] { m_window.ShowFromTray(); }));
    }
    if (m_trayIcon->Add(LoggerIcon(), ToDisplayQString(m_window.TrayTip()))) {
        m_minimizedForTray = false;
        return true;
    }
    m_minimizedForTray = true;
    showMinimized();
    return false;
}

void TfrmLogWindow::MoveIntoTrayIfMinimized() {
    // The exchange spends the mark whatever isMinimized says. A window the user has restored in
    // the meantime therefore stays on screen, and minimizing it later does not make it a candidate
    // again; only another failed AddTrayIcon does.
    if (std::exchange(m_minimizedForTray, false) && isMinimized()) {
        RunGuarded(m_reportError, [this] { m_window.ShowHide(1); });
    }
}

void TfrmLogWindow::RemoveTrayIcon() {
    if (m_trayIcon) {
        m_trayIcon->Remove();
    }
}

void TfrmLogWindow::ShowWindow(bool fromTray) {
    m_minimizedForTray = false;
    if (fromTray) {
        // Takes away the minimized bit alone, so a window that was maximized before it was
        // minimized comes back maximized.
        setWindowState(windowState() & ~Qt::WindowMinimized);
    }
    show();
    if (fromTray) {
        raise();
        activateWindow();
    }
    // A hidden window did not scroll while its rows came.
    m_model->Sync();
    // Needed besides the scroll in Synced: if the rows were synced while the window was hidden,
    // the Sync above changes nothing and emits no signal.
    if (const auto newest = m_window.RowToScrollAfterAdd()) {
        ScrollToSequence(*newest, false);
    }
}

void TfrmLogWindow::StateChanged(windows::LogWindowAspect aspect) {
    switch (aspect) {
        case windows::LogWindowAspect::StatusText:
            m_panels[0]->setText(ToDisplayQString(m_window.PanelText(0)));
            break;
        case windows::LogWindowAspect::Selection:
            // The selected row may be newer than the model's range; without this Sync, RowOf would
            // not find it and the selection would not show.
            m_model->Sync();
            if (const auto selected = m_window.SelectedSequence()) {
                ScrollToSequence(*selected, true);
            } else {
                m_grid->clearSelection();
            }
            break;
        case windows::LogWindowAspect::AutoScroll:
            m_autoScrollAction->setChecked(m_window.AutoScroll());
            break;
        case windows::LogWindowAspect::Geometry:
            ApplyGeometry();
            break;
    }
}

// Does nothing for a sequence number outside the model's range. With rows [100, 150) shown, 120 is
// row 20, while 99 has been trimmed and is skipped. With select false the user's selection is left
// alone.
void TfrmLogWindow::ScrollToSequence(std::uint64_t sequence, bool select) {
    const auto row = m_model->RowOf(sequence);
    if (!row) {
        return;
    }
    const QModelIndex index = m_model->index(*row, 0);
    if (select) {
        m_grid->selectionModel()->select(
            index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // Moves the keyboard position to the row as well; NoUpdate keeps this from changing the
        // selection just made.
        m_grid->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }
    // The cast holds because the constructor makes m_grid a LogGrid and nothing reassigns it.
    static_cast<LogGrid*>(m_grid)->ScrollToCentre(index);
}

// One sync can both remove and insert. Following the newest row comes first and ends the work, as
// a second scroll would pull the view away from it; otherwise a trim may bring the selected row
// back into view, since the rows under it have shifted.
void TfrmLogWindow::Synced(bool removed, bool inserted) {
    ShowRowCount();
    if (inserted) {
        if (const auto newest = m_window.RowToScrollAfterAdd()) {
            ScrollToSequence(*newest, false);
            return;
        }
    }
    if (removed) {
        if (const auto selected = m_window.RowToScrollAfterTrim()) {
            ScrollToSequence(*selected, false);
        }
    }
}

void TfrmLogWindow::ShowRowCount() {
    m_panels[1]->setText(ToQString(m_window.PanelText(1)));
}

void TfrmLogWindow::SelectionChanged() {
    const QModelIndexList rows = m_grid->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        m_window.SetSelectedSequence(std::nullopt);
    } else {
        // Stores the sequence number because it survives a trim: with m_first at 100, row 20 is
        // 120, and after ten rows are trimmed the same row is row 10 and still 120.
        m_window.SetSelectedSequence(m_model->SequenceAt(rows.first().row()));
    }
}

void TfrmLogWindow::ShowContextMenu(const QPoint& gridPos) {
    const QModelIndex index = m_grid->indexAt(gridPos);
    // Selects the row under the pointer before the menu opens, because the filter test acts on the
    // model's selected row. A click below the last row keeps the selection as it was.
    if (index.isValid()) {
        m_grid->selectionModel()->select(
            index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_grid->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }
    // The position is in the viewport's coordinates, so it is mapped from the viewport; mapping
    // from the grid would be off by the header's height.
    m_menu->popup(m_grid->viewport()->mapToGlobal(gridPos));
}

void TfrmLogWindow::ApplyGeometry() {
    const windows::TLoggerGeometry& geometry = m_window.Geometry();
    // Each setColumnWidth that changes a width emits sectionResized, which leads to
    // RememberGeometry. Without the flag, the first column's change would store the old widths of
    // the columns not yet set.
    m_applyingGeometry = true;
    move(geometry.Left, geometry.Top);
    resize(geometry.Width, geometry.Height);
    for (int column = 0; column < windows::kLogColumnCount; ++column) {
        m_grid->setColumnWidth(column, geometry.ColumnWidths[static_cast<std::size_t>(column)]);
    }
    m_applyingGeometry = false;
}

void TfrmLogWindow::RememberGeometry() {
    if (m_applyingGeometry) {
        return;
    }
    windows::TLoggerGeometry geometry;
    // x() and y() count the window frame as move() does, and width() and height() leave it out as
    // resize() does, so storing and applying do not make the window drift.
    geometry.Left = x();
    geometry.Top = y();
    geometry.Width = width();
    geometry.Height = height();
    for (int column = 0; column < windows::kLogColumnCount; ++column) {
        geometry.ColumnWidths[static_cast<std::size_t>(column)] = m_grid->columnWidth(column);
    }
    m_window.SetGeometry(geometry, false);
}

void TfrmLogWindow::closeEvent(QCloseEvent* event) {
    // The model decides: to the tray, or hidden once "&Close Log Window" allowed it.
    event->ignore();
    RunGuarded(m_reportError, [this] { m_window.Close(); });
}

void TfrmLogWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // A window 640 wide leaves panel 0 at most 540. Below 100 the difference is negative, which Qt
    // does not accept as a maximum width, hence the floor of 0.
    m_panels[0]->setMaximumWidth(std::max(0, width() - kPanel0Margin));
    RunGuarded(m_reportError, [this] { RememberGeometry(); });
}

void TfrmLogWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    RunGuarded(m_reportError, [this] { RememberGeometry(); });
}

// Skips the releases that auto-repeat sends while a key is held, so one press runs one search.
// Ctrl must be the only modifier and still be down when F goes up; F3 counts with any modifiers.
bool TfrmLogWindow::HandleKeyRelease(QKeyEvent* event) {
    if (event->isAutoRepeat()) {
        return false;
    }
    if (event->key() == Qt::Key_F && event->modifiers() == Qt::ControlModifier) {
        RunGuarded(m_reportError, [this] { m_window.Find(m_interaction); });
        return true;
    }
    if (event->key() == Qt::Key_F3) {
        RunGuarded(m_reportError, [this] { m_window.FindAgain(m_interaction); });
        return true;
    }
    return false;
}

// Serves releases that did not pass through the grid's filter. One that the filter declined is
// tested again here with the same result and goes on to the base class.
void TfrmLogWindow::keyReleaseEvent(QKeyEvent* event) {
    if (!HandleKeyRelease(event)) {
        QMainWindow::keyReleaseEvent(event);
    }
}

bool TfrmLogWindow::eventFilter(QObject* watched, QEvent* event) {
    // The grid has the focus, and a key it does not use goes on to the window: handled once.
    if (watched == m_grid && event->type() == QEvent::KeyRelease) {
        if (HandleKeyRelease(static_cast<QKeyEvent*>(event))) {
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

}  // namespace corvane::ui::qt
