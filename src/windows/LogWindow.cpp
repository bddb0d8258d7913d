#include "windows/LogWindow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "core/Text.h"
#include "platform/FileIo.h"

namespace corvane::windows {

// --- LogRowRing ---

const TLogRow* LogRowRing::BySequence(std::uint64_t sequence) const {
    if (sequence < m_firstSequence || sequence >= EndSequence()) {
        return nullptr;
    }
    return &At(static_cast<std::size_t>(sequence - m_firstSequence));
}

void LogRowRing::Reserve(std::size_t maxSlots) {
    if (m_count < m_slots.size() || m_slots.size() >= maxSlots) {
        return;
    }
    // Doubling from one slot keeps a window with few rows small (thousands of per-peer windows).
    const std::size_t newSize = std::min(maxSlots, std::max<std::size_t>(1, m_slots.size() * 2));
    std::vector<TLogRow> slots(newSize);
    for (std::size_t i = 0; i < m_count; ++i) {
        slots[i] = std::move(m_slots[Slot(i)]);
    }
    m_slots.swap(slots);
    m_head = 0;
}

const TLogRow& LogRowRing::Push(TLogRow&& row) noexcept {
    TLogRow& slot = m_slots[Slot(m_count)];
    slot = std::move(row);
    ++m_count;
    return slot;
}

void LogRowRing::TrimFront(std::size_t count) noexcept {
    count = std::min(count, m_count);
    for (std::size_t i = 0; i < count; ++i) {
        m_slots[m_head] = TLogRow{};  // a removed row releases its texts
        m_head = m_head + 1 < m_slots.size() ? m_head + 1 : 0;
    }
    m_count -= count;
    m_firstSequence += count;
}

void LogRowRing::Clear() noexcept {
    m_firstSequence += m_count;
    std::vector<TLogRow>().swap(m_slots);
    m_head = 0;
    m_count = 0;
}

// --- LogWindowModel ---

LogWindowModel::LogWindowModel(std::string caption, std::uint8_t windowId, bool autoScroll)
    : m_caption(std::move(caption)), m_windowId(windowId), m_autoScroll(autoScroll) {}

LogWindowModel::~LogWindowModel() {
    DetachView();
}

std::string LogWindowModel::TrayTip() const {
    return std::string(core::CutUtf8(m_caption, kMaxTrayTipLength));
}

bool LogWindowModel::AddMessage(const syslog::TIdSysLogMessage& message) {
    TLogRow row;
    try {
        row = TLogRow::FromMessage(message);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return AddRow(std::move(row));
}

bool LogWindowModel::AddRow(TLogRow row) {
    std::lock_guard lock(m_rowsMutex);
    try {
        m_rows.Reserve(kMaxRows);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Dropping the oldest rows before appending leaves the same rows as appending first and
    // trimming after, and lets a view remove rows before it inserts the new one.
    const bool trim = m_rows.Count() >= static_cast<std::size_t>(kMaxRows);
    if (trim) {
        m_rows.TrimFront(kTrimRows);
    }
    const std::uint64_t sequence = m_rows.EndSequence();
    const TLogRow& added = m_rows.Push(std::move(row));
    m_countShown = true;
    for (LogWindowObserver* observer : m_observers) {
        if (trim) {
            try {
                observer->RowsTrimmed(*this, kTrimRows);
            } catch (...) {
                // A failing observer must not refuse the message, nor cost another observer its
                // calls. The window has no diagnostics: an observer reports its own failures.
            }
        }
        try {
            observer->RowAdded(*this, sequence, added);
        } catch (...) {
            // As above: the row is in the window whatever one observer made of it.
        }
    }
    return true;
}

std::size_t LogWindowModel::RowCount() const {
    std::lock_guard lock(m_rowsMutex);
    return m_rows.Count();
}

std::optional<TLogRow> LogWindowModel::Row(std::size_t index) const {
    std::lock_guard lock(m_rowsMutex);
    if (index >= m_rows.Count()) {
        return std::nullopt;
    }
    return m_rows.At(index);
}

std::optional<TLogRow> LogWindowModel::RowBySequence(std::uint64_t sequence) const {
    std::lock_guard lock(m_rowsMutex);
    const TLogRow* row = m_rows.BySequence(sequence);
    if (row == nullptr) {
        return std::nullopt;
    }
    return *row;
}

std::string LogWindowModel::PanelText(int panel) const {
    if (panel == 0) {
        return m_statusText;
    }
    if (panel == 1) {
        std::lock_guard lock(m_rowsMutex);
        return m_countShown ? std::to_string(m_rows.Count()) : std::string();
    }
    return {};
}

void LogWindowModel::AddObserver(LogWindowObserver* observer) {
    std::lock_guard lock(m_rowsMutex);
    m_observers.push_back(observer);
}

void LogWindowModel::RemoveObserver(LogWindowObserver* observer) {
    std::lock_guard lock(m_rowsMutex);
    std::erase(m_observers, observer);
}

void LogWindowModel::ClearRows() {
    {
        std::lock_guard lock(m_rowsMutex);
        m_rows.Clear();
        m_countShown = false;
        for (LogWindowObserver* observer : m_observers) {
            try {
                observer->RowsCleared(*this);
            } catch (...) {
                // The rows are gone whatever one observer made of it; the others still hear.
            }
        }
    }
    if (m_selected) {
        m_selected.reset();
        Notify(LogWindowAspect::Selection);
    }
}

void LogWindowModel::AttachView(std::unique_ptr<LogWindowView> view) {
    DetachView();
    m_view = std::move(view);
}

void LogWindowModel::DetachView() {
    if (!m_view) {
        return;
    }
    RemoveTrayIcon();
    m_view.reset();
}

void LogWindowModel::Notify(LogWindowAspect aspect) {
    if (!m_view) {
        return;
    }
    try {
        m_view->StateChanged(aspect);
    } catch (...) {
        // The model is right; a view that failed to follow one change catches up with the next.
    }
}

void LogWindowModel::RemoveTrayIcon() {
    if (m_hasTrayIcon && m_view) {
        try {
            m_view->RemoveTrayIcon();
        } catch (...) {
            // An icon that would not go is left to the desktop; the window goes on without it.
        }
    }
    m_hasTrayIcon = false;
}

void LogWindowModel::SetStatusText(std::string text) {
    m_statusText = std::move(text);
    Notify(LogWindowAspect::StatusText);
}

void LogWindowModel::SetAutoScroll(bool on) {
    m_autoScroll = on;
    Notify(LogWindowAspect::AutoScroll);
}

std::optional<std::uint64_t> LogWindowModel::SelectedSequence() const {
    if (!m_selected) {
        return std::nullopt;
    }
    std::lock_guard lock(m_rowsMutex);
    if (m_rows.BySequence(*m_selected) == nullptr) {
        return std::nullopt;
    }
    return m_selected;
}

void LogWindowModel::SetSelectedSequence(std::optional<std::uint64_t> sequence) {
    m_selected = sequence;
}

void LogWindowModel::ShowHide(int mode) {
    if (mode == 1) {
        HideToTray();
    } else if (mode == 2) {
        ShowFromTray();
    } else if (m_visible) {
        HideToTray();
    } else {
        ShowFromTray();
    }
}

void LogWindowModel::ShowFromTray() {
    RemoveTrayIcon();
    m_visible = true;
    if (m_view) {
        m_view->ShowWindow(true);
    }
}

bool LogWindowModel::HideToTray() {
    // Without an icon a hidden window could never be reached again, so no icon, no hiding.
    if (!m_view || !m_view->AddTrayIcon()) {
        return false;
    }
    m_hasTrayIcon = true;
    m_visible = false;
    m_view->HideWindow();
    return true;
}

void LogWindowModel::Show() {
    m_visible = true;
    if (m_view) {
        m_view->ShowWindow(false);
    }
}

void LogWindowModel::Close() {
    if (!m_closeAllowed) {
        HideToTray();
        return;
    }
    RemoveTrayIcon();
    m_visible = false;
    if (m_view) {
        m_view->HideWindow();
    }
}

void LogWindowModel::CloseLogWindow() {
    if (m_caption == kRootCaption) {
        SetStatusText("You cannot close the Root Logger Window");
        return;
    }
    m_closeAllowed = true;
    Close();
}

LogWindowModel::FindResult LogWindowModel::Find(platform::UserInteraction& interaction) {
    return FindText(interaction, std::nullopt);
}

LogWindowModel::FindResult LogWindowModel::FindAgain(platform::UserInteraction& interaction) {
    return FindText(interaction, SelectedSequence());
}

LogWindowModel::FindResult LogWindowModel::FindText(platform::UserInteraction& interaction,
                                                    std::optional<std::uint64_t> startRow) {
    if (!startRow) {
        m_searchText = core::AsciiLower(
            interaction.InputBox("Search", "Please enter text to search for", "").value_or(""));
        if (m_searchText.empty()) {
            return FindResult::Cancelled;
        }
    }
    SetStatusText("");
    // An empty search text (F3 on a selected row before any Find) finds nothing.
    std::optional<std::uint64_t> hit;
    if (!m_searchText.empty()) {
        hit = WithRows([&](const LogRowRing& rows) -> std::optional<std::uint64_t> {
            const std::uint64_t first = rows.FirstSequence();
            std::uint64_t sequence = startRow ? std::max(*startRow + 1, first) : first;
            for (; sequence < rows.EndSequence(); ++sequence) {
                if (core::FindNoCase(rows.BySequence(sequence)->Message, m_searchText) !=
                    std::string::npos) {
                    return sequence;
                }
            }
            return std::nullopt;
        });
    }
    if (!hit) {
        SetStatusText("End of Search");
        return FindResult::EndOfSearch;
    }
    m_selected = hit;
    Notify(LogWindowAspect::Selection);
    return FindResult::Found;
}

LogWindowModel::SaveResult LogWindowModel::SaveToCsv(platform::UserInteraction& interaction) {
    const std::optional<std::string> chosen = interaction.SaveFileDialog(
        "Save CSV List", "Comma Delimited|*.csv|Text File|*.txt|All Files|*.*", "");
    if (!chosen || chosen->empty()) {
        return SaveResult::Cancelled;
    }
    const std::string& fileName = *chosen;
    struct stat info {};
    if (::lstat(fileName.c_str(), &info) == 0) {
        if (!interaction.ConfirmYesNo("Erase " + fileName + "?")) {
            return SaveResult::Declined;
        }
        if (::unlink(fileName.c_str()) != 0) {
            interaction.ShowError("Unable to Delete file");
            return SaveResult::DeleteFailed;
        }
    }
    // O_EXCL: a file that appeared since the question is not overwritten unasked.
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return SaveResult::CreateFailed;
    }
    // The lines are made under the row lock and written after it, so a slow disk never holds up
    // the receiver thread.
    std::string text;
    bool written = true;
    try {
        WithRows([&](const LogRowRing& rows) {
            text.reserve(rows.Count() * 128);
            for (std::size_t i = 0; i < rows.Count(); ++i) {
                AppendCsvLine(text, rows.At(i));
            }
        });
    } catch (const std::bad_alloc&) {
        written = false;
    }
    written = written && platform::WriteAll(fd, text).Ok();
    const bool closed = ::close(fd) == 0;
    // A short file must not be reported as saved.
    if (!written || !closed) {
        interaction.ShowError("File I/O error.");
        return SaveResult::WriteFailed;
    }
    SetStatusText("** File Saved **");
    return SaveResult::Saved;
}

std::optional<std::uint64_t> LogWindowModel::RowToScrollAfterAdd() const {
    if (!m_visible || !m_autoScroll) {
        return std::nullopt;
    }
    std::lock_guard lock(m_rowsMutex);
    if (m_rows.Count() == 0) {
        return std::nullopt;
    }
    return m_rows.EndSequence() - 1;
}

std::optional<std::uint64_t> LogWindowModel::RowToScrollAfterTrim() const {
    if (m_autoScroll) {
        return std::nullopt;
    }
    return SelectedSequence();
}

void LogWindowModel::SetGeometry(const TLoggerGeometry& geometry, bool notifyView) {
    m_geometry = geometry;
    if (notifyView) {
        Notify(LogWindowAspect::Geometry);
    }
}

}  // namespace corvane::windows
