// One logger window without its widgets: the rows (oldest first, at most 1000), the status
// panels, tray and visibility state, find, CSV export and the close rules. Views (Qt widgets,
// tray icons) sit on top through LogWindowView; row changes reach them through
// LogWindowObserver.
//
// Threads: the receiver thread adds rows while the main thread reads, finds, clears and exports.
// The rows, the observers and the row counter are guarded by the window's own lock; everything
// marked "main thread" is touched by the main thread only and needs no lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Settings.h"
#include "platform/UserInteraction.h"
#include "syslog/SyslogMessage.h"
#include "windows/LogRowFormat.h"

namespace corvane::windows {

class LogWindowModel;

// Row changes of one window. Each call is made on the thread that made the change, after the
// change and with the window's row lock held, so every observer sees the changes of a window in
// the order in which they were made, whatever thread made them. Hence an observer must not call
// back into the window; it copies, prints or posts (a Qt model posts a queued signal and later
// reads the rows by sequence number).
class LogWindowObserver {
  public:
    virtual ~LogWindowObserver() = default;
    // A row was appended. Sequence numbers count the rows of a window from 0 in adding order and
    // are never reused, not even after a clear. At the row cap, RowsTrimmed comes first.
    virtual void RowAdded(const LogWindowModel& window, std::uint64_t sequence,
                          const TLogRow& row) = 0;
    // The oldest `count` rows were removed.
    virtual void RowsTrimmed(const LogWindowModel& window, std::size_t count) = 0;
    virtual void RowsCleared(const LogWindowModel& window) = 0;
};

enum class LogWindowAspect { StatusText, Selection, AutoScroll, Geometry };

// The widgets and tray icon of a window. Called on the main thread only.
class LogWindowView {
  public:
    virtual ~LogWindowView() = default;
    // Adds the tray icon: id WindowId, callback message 1024 + WindowId, tip TrayTip().
    // False when the icon could not be added.
    virtual bool AddTrayIcon() = 0;
    virtual void RemoveTrayIcon() = 0;
    // fromTray: also sets a minimised window back to normal and brings it to the foreground.
    virtual void ShowWindow(bool fromTray) = 0;
    virtual void HideWindow() = 0;
    // A piece of model state changed; the view reads it back from the window. For Selection the
    // view makes SelectedSequence() the only selected row and scrolls it into view, centred.
    virtual void StateChanged(LogWindowAspect aspect) = 0;
};

struct TLoggerGeometry {
    std::int32_t Top = core::DefaultLoggerGeometry::Top;
    std::int32_t Left = core::DefaultLoggerGeometry::Left;
    std::int32_t Height = core::DefaultLoggerGeometry::Height;
    std::int32_t Width = core::DefaultLoggerGeometry::Width;
    std::array<std::int32_t, kLogColumnCount> ColumnWidths =
        core::DefaultLoggerGeometry::ColumnWidths;
};

// The rows of a window, oldest first, in a ring that grows up to the row cap, so that trimming
// the oldest rows moves nothing. Not thread-safe; the window guards it.
class LogRowRing {
  public:
    std::size_t Count() const { return m_count; }
    // The row at a position counted from the oldest.
    const TLogRow& At(std::size_t index) const { return m_slots[Slot(index)]; }
    // Sequence number of the oldest row (of the next row when empty).
    std::uint64_t FirstSequence() const { return m_firstSequence; }
    std::uint64_t EndSequence() const { return m_firstSequence + m_count; }
    // The row with this sequence number, or nullptr when it has gone or never came.
    const TLogRow* BySequence(std::uint64_t sequence) const;

    // Room for one more row; may throw std::bad_alloc, leaving the ring as it was.
    void Reserve(std::size_t maxSlots);
    // Needs a free slot (Reserve); does not throw.
    const TLogRow& Push(TLogRow&& row) noexcept;
    // Removes and releases the oldest rows.
    void TrimFront(std::size_t count) noexcept;
    void Clear() noexcept;

  private:
    std::size_t Slot(std::size_t index) const {
        const std::size_t slot = m_head + index;
        return slot < m_slots.size() ? slot : slot - m_slots.size();
    }

    std::vector<TLogRow> m_slots;
    std::size_t m_head = 0;
    std::size_t m_count = 0;
    std::uint64_t m_firstSequence = 0;
};

// One logger window as a model: its rows, caption and state; the widget that shows it is
// ui::qt::TfrmLogWindow.
class LogWindowModel {
  public:
    static constexpr std::int32_t kMaxRows = 1000;
    // Rows dropped at once when the cap is passed, so that trimming does not run per message.
    static constexpr std::size_t kTrimRows = 50;
    static constexpr std::string_view kRootCaption = "Logger [Root]";
    static constexpr std::size_t kMaxTrayTipLength = 63;

    enum class FindResult { Cancelled, Found, EndOfSearch };
    enum class SaveResult { Cancelled, Declined, DeleteFailed, CreateFailed, WriteFailed, Saved };

    // A window starts hidden, without rows and with CloseAllowed off.
    LogWindowModel(std::string caption, std::uint8_t windowId, bool autoScroll);
    // Removes the tray icon (failures ignored) and releases the view.
    ~LogWindowModel();
    LogWindowModel(const LogWindowModel&) = delete;
    LogWindowModel& operator=(const LogWindowModel&) = delete;

    const std::string& Caption() const { return m_caption; }
    std::uint8_t WindowId() const { return m_windowId; }
    std::int32_t MaxRows() const { return kMaxRows; }
    // The caption, at most 63 bytes, not cut inside a UTF-8 sequence.
    std::string TrayTip() const;

    // --- Rows; any thread ---

    // Appends a row made from the message; past the cap the oldest 50 rows go first. False
    // when the row could not be filled (out of memory): the window is then unchanged.
    bool AddMessage(const syslog::TIdSysLogMessage& message);
    bool AddRow(TLogRow row);
    std::size_t RowCount() const;
    // Copies; nullopt when there is no such row.
    std::optional<TLogRow> Row(std::size_t index) const;
    std::optional<TLogRow> RowBySequence(std::uint64_t sequence) const;
    // Calls fn(const LogRowRing&) with the row lock held; fn must not call back into the window.
    template <typename Fn>
    decltype(auto) WithRows(Fn&& fn) const {
        std::lock_guard lock(m_rowsMutex);
        return fn(static_cast<const LogRowRing&>(m_rows));
    }
    // Panel 0: the messages of this window (main thread only); panel 1: the row count, empty
    // until the first row and after a clear (any thread).
    std::string PanelText(int panel) const;

    void AddObserver(LogWindowObserver* observer);
    // After it returns no call to the observer is running or will be made.
    void RemoveObserver(LogWindowObserver* observer);

    // --- Main thread ---

    // Removes every row, empties panel 1 and drops the selection.
    void ClearRows();

    void AttachView(std::unique_ptr<LogWindowView> view);
    // Removes the tray icon (failures ignored) and releases the view.
    void DetachView();
    LogWindowView* View() const { return m_view.get(); }

    void SetStatusText(std::string text);
    bool Visible() const { return m_visible; }
    bool HasTrayIcon() const { return m_hasTrayIcon; }
    bool AutoScroll() const { return m_autoScroll; }
    void SetAutoScroll(bool on);
    void ToggleAutoScroll() { SetAutoScroll(!m_autoScroll); }
    bool CloseAllowed() const { return m_closeAllowed; }
    const std::string& SearchText() const { return m_searchText; }

    // The selected row, as a sequence number; nullopt when none is selected or it has gone.
    std::optional<std::uint64_t> SelectedSequence() const;
    // Called by the view when the user selects a row (or none).
    void SetSelectedSequence(std::optional<std::uint64_t> sequence);

    // Mode 1 HideToTray, mode 2 ShowFromTray, any other mode toggles between them.
    void ShowHide(int mode);
    // Removes the tray icon and shows the window restored and in front.
    void ShowFromTray();
    // Adds the tray icon and hides the window only if that worked; returns whether it did.
    bool HideToTray();
    // Shows the window plainly, without the tray steps.
    void Show();
    // The window's close button: without CloseAllowed the window goes to the tray instead (and
    // stays open if the icon cannot be added); with it the window is hidden without an icon.
    void Close();
    // "&Close Log Window": refused for the root window, otherwise allows closing and closes.
    void CloseLogWindow();

    // "&Find...": asks for the text and searches from the first row.
    FindResult Find(platform::UserInteraction& interaction);
    // "F&ind Again" (F3): from the row after the selected one, or as Find when none is selected.
    FindResult FindAgain(platform::UserInteraction& interaction);
    // Searches the Message column for SearchText, ignoring ASCII letter case. With no start
    // row it first asks for the text; otherwise it starts at the row after startRow.
    FindResult FindText(platform::UserInteraction& interaction,
                        std::optional<std::uint64_t> startRow);

    // "&Save to LogFile": writes the rows as CSV to a file chosen in the save dialog.
    SaveResult SaveToCsv(platform::UserInteraction& interaction);

    // What the view scrolls to after a row arrives: the newest row, when the window is visible
    // and AutoScroll is on.
    std::optional<std::uint64_t> RowToScrollAfterAdd() const;
    // What the view scrolls to after a trim: the selected row, when AutoScroll is off.
    std::optional<std::uint64_t> RowToScrollAfterTrim() const;

    const TLoggerGeometry& Geometry() const { return m_geometry; }
    // Called by ApplyLoggerGeometry, and by the view (notifyView false) when the user moves or
    // resizes the window, so that the program end can save the root window's geometry.
    void SetGeometry(const TLoggerGeometry& geometry, bool notifyView = true);

  private:
    void Notify(LogWindowAspect aspect);
    // Removes the tray icon, if there is one; a failure to remove it is ignored.
    void RemoveTrayIcon();

    const std::string m_caption;
    const std::uint8_t m_windowId;

    mutable std::mutex m_rowsMutex;  // guards the three members below
    LogRowRing m_rows;
    bool m_countShown = false;  // panel 1 shows the count; a clear empties it
    std::vector<LogWindowObserver*> m_observers;

    // Main thread only.
    std::unique_ptr<LogWindowView> m_view;
    bool m_visible = false;
    bool m_hasTrayIcon = false;
    bool m_autoScroll;
    bool m_closeAllowed = false;
    std::string m_searchText;
    std::string m_statusText;
    std::optional<std::uint64_t> m_selected;
    TLoggerGeometry m_geometry;
};

}  // namespace corvane::windows
