// The grid model of a logger window: a view over the window's rows, formatted cell by cell when
// painted. Rows arrive on the receiver thread; the model hears of them through the window's
// observer calls, posts one queued notification per batch, and on the main thread brings its
// row range in line with the window: trimmed or cleared rows are removed first, then the rows
// added since are inserted, in their order. At most every kMinSyncInterval, so that any message
// rate costs the main thread a bounded amount of work.
#pragma once

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "ui/qt/MainThreadTasks.h"
#include "ui/qt/SlotGuard.h"
#include "windows/LogWindow.h"

namespace corvane::ui::qt {

class LogTableModel final : public QAbstractTableModel, private windows::LogWindowObserver {
    Q_OBJECT
  public:
    static constexpr int kMinSyncIntervalMs = 40;

    // reportError: where an error of a delayed sync goes; it must outlive the model.
    LogTableModel(windows::LogWindowModel& window, MainThreadTasks& tasks,
                  const ErrorReport& reportError, QObject* parent = nullptr);
    // After it returns no observer call is running or will come.
    ~LogTableModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Brings the rows in line with the window now. Main thread.
    void Sync();
    std::uint64_t SequenceAt(int row) const { return m_first + static_cast<std::uint64_t>(row); }
    // The row showing this sequence number, if the model shows it.
    std::optional<int> RowOf(std::uint64_t sequence) const;

  Q_SIGNALS:
    // After a Sync that changed rows.
    void Synced(bool removed, bool inserted);

  private:
    void RowAdded(const windows::LogWindowModel&, std::uint64_t, const windows::TLogRow&) override {
        MarkPending();
    }
    void RowsTrimmed(const windows::LogWindowModel&, std::size_t) override { MarkPending(); }
    void RowsCleared(const windows::LogWindowModel&) override { MarkPending(); }
    // Any thread, with the window's row lock held: posts at most one notification until the
    // next Sync takes it.
    void MarkPending();
    void OnPending();

    windows::LogWindowModel& m_window;
    MainThreadTasks& m_tasks;
    // Cleared when the model goes, so that a notification still queued does nothing. Read and
    // written on the main thread only.
    const std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::atomic<bool> m_pending = false;
    QElapsedTimer m_sinceSync;
    QTimer m_delay;
    // The sequence numbers shown: [m_first, m_end). Main thread.
    std::uint64_t m_first = 0;
    std::uint64_t m_end = 0;
};

}  // namespace corvane::ui::qt
