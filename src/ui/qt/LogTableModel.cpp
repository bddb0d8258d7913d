#include "ui/qt/LogTableModel.h"

#include <algorithm>
#include <utility>

#include "ui/qt/QtText.h"
#include "windows/LogRowFormat.h"

namespace corvane::ui::qt {

LogTableModel::LogTableModel(windows::LogWindowModel& window, MainThreadTasks& tasks,
                             const ErrorReport& reportError, QObject* parent)
    : QAbstractTableModel(parent), m_window(window), m_tasks(tasks) {
    m_delay.setSingleShot(true);
    connect(&m_delay, &QTimer::timeout, this, Guarded(reportError, [this] { Sync(); }));
    m_window.AddObserver(this);
    // Rows already in the window when the view came.
    Sync();
}

LogTableModel::~LogTableModel() {
    m_window.RemoveObserver(this);
    *m_alive = false;
}

int LogTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_end - m_first);
}

int LogTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : windows::kLogColumnCount;
}

QVariant LogTableModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !checkIndex(index, CheckIndexOption::IndexIsValid)) {
        return {};
    }
    const std::uint64_t sequence = SequenceAt(index.row());
    const int column = index.column();
    // A row trimmed since the last Sync shows empty until the Sync that is on its way.
    const std::string text = m_window.WithRows([&](const windows::LogRowRing& rows) {
        const windows::TLogRow* row = rows.BySequence(sequence);
        return row != nullptr ? windows::CellText(*row, column) : std::string();
    });
    return ToDisplayQString(text);
}

QVariant LogTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
        section >= windows::kLogColumnCount) {
        return {};
    }
    return ToQString(windows::kLogColumnTitles[static_cast<std::size_t>(section)]);
}

std::optional<int> LogTableModel::RowOf(std::uint64_t sequence) const {
    if (sequence < m_first || sequence >= m_end) {
        return std::nullopt;
    }
    return static_cast<int>(sequence - m_first);
}

void LogTableModel::MarkPending() {
    // Under a flood nearly every row finds a notification on its way: a plain load then spares
    // the receiver a write to a line the main thread reads.
    if (m_pending.load(std::memory_order_acquire)) {
        return;
    }
    if (!m_pending.exchange(true, std::memory_order_acq_rel)) {
        m_tasks.Post([this, alive = m_alive] {
            if (*alive) {
                OnPending();
            }
        });
    }
}

void LogTableModel::OnPending() {
    const qint64 since = m_sinceSync.isValid() ? m_sinceSync.elapsed() : kMinSyncIntervalMs;
    if (since >= kMinSyncIntervalMs) {
        Sync();
    } else if (!m_delay.isActive()) {
        m_delay.start(static_cast<int>(kMinSyncIntervalMs - since));
    }
}

void LogTableModel::Sync() {
    // Cleared before the range is read: a row added after this posts a new notification.
    m_pending.store(false, std::memory_order_release);
    m_delay.stop();
    m_sinceSync.start();
    const auto [first, end] = m_window.WithRows([](const windows::LogRowRing& rows) {
        return std::pair(rows.FirstSequence(), rows.EndSequence());
    });

    // Rows gone from the window: the oldest ones, or all of them after a clear. Sequence
    // numbers only grow, so what the window lost is always at the model's front.
    bool removed = false;
    const std::uint64_t keepFrom = std::min(std::max(first, m_first), m_end);
    if (keepFrom > m_first) {
        beginRemoveRows({}, 0, static_cast<int>(keepFrom - m_first) - 1);
        m_first = keepFrom;
        endRemoveRows();
        removed = true;
    }
    if (m_first == m_end) {
        m_first = m_end = std::max(first, m_end);
    }
    bool inserted = false;
    if (end > m_end) {
        const int count = rowCount();
        beginInsertRows({}, count, count + static_cast<int>(end - m_end) - 1);
        m_end = end;
        endInsertRows();
        inserted = true;
    }
    if (removed || inserted) {
        Q_EMIT Synced(removed, inserted);
    }
}

}  // namespace corvane::ui::qt
