// The logger window registry: the root window, the registered windows (`LogWindows`, never
// removed while the program runs), the window id counter and the one-slot new-window request
// through which the receiver thread asks the main thread to open a window.
//
// Threads: windows are created, shown and released on the main thread. The receiver thread looks
// windows up and writes the request. The entries, the root window, the counter and the request
// share one lock; it is never held while a window's row lock is taken, nor while a view or the
// shell is called.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/Settings.h"
#include "windows/LogWindow.h"

namespace corvane::windows {

struct TLogWindows {
    // -1: opened for a "Send to New Log Window" rule; 0 per peer, 1 per severity, 2 per facility.
    std::int32_t WindowType = 0;
    std::string WindowName;
    // Empty: a free slot.
    std::shared_ptr<LogWindowModel> Window;
};

struct TNewWindowRequest {
    std::string Caption;  // empty: no request pending
    std::int32_t WindowType = 0;
    std::string WindowName;
};

// What the registry needs of the desktop shell (the main window). Main thread only.
class LogWindowShell {
  public:
    virtual ~LogWindowShell() = default;
    virtual bool IsShellRunning() const = 0;
    // Called for each new window, the root included, before any row can reach it, so that an
    // observer attached here sees every row. Returns the window's view, or nullptr for a model
    // without a view (headless).
    virtual std::unique_ptr<LogWindowView> WindowCreated(LogWindowModel& window, bool root) = 0;
    // An entry under "&Windows" that shows or hides the registered window at this index.
    virtual void AddWindowsMenuEntry(int index, const std::string& caption) = 0;
};

// Sets the window's top, left, height and width, then the column widths, from the settings.
void ApplyLoggerGeometry(LogWindowModel& window, const core::TSettings& settings);
// The reverse, at program end: the window's geometry and column widths into the settings.
void CaptureLoggerGeometry(const LogWindowModel& window, core::TSettings& settings);

class LogWindowRegistry {
  public:
    static constexpr int kFirstWindowId = 100;

    // A null shell: headless, windows are models without views and the shell is not running.
    explicit LogWindowRegistry(const core::SharedSettings& settings,
                               LogWindowShell* shell = nullptr);
    ~LogWindowRegistry();
    LogWindowRegistry(const LogWindowRegistry&) = delete;
    LogWindowRegistry& operator=(const LogWindowRegistry&) = delete;

    // Main thread. Opens a window captioned "Logger [" + name + "]". With the root flag it becomes
    // RootLogWindow (ids restart at 100) and the result is -1. Otherwise it goes into the first
    // free entry or a new one, with the given type and name set at once, gets a Windows-menu
    // entry, and the result is its index. Any failure gives -1.
    int OpenLogWindow(std::string_view name, bool root, std::int32_t windowType = 0,
                      std::string_view windowName = {});

    // Main thread, from the one-second timer: opens the requested window, if any.
    void ServeWindowRequest();

    // Program end, main thread: destroys every registered window (emptying its entry), then,
    // separately, the root window.
    void ReleaseLogWindows();
    void ReleaseRootLogWindow();

    // --- Any thread ---

    std::shared_ptr<LogWindowModel> RootLogWindow() const;
    // The window of an entry, or nullptr.
    std::shared_ptr<LogWindowModel> Window(int index) const;
    std::vector<TLogWindows> LogWindows() const;  // a copy of the entries
    std::size_t EntryCount() const;
    int NextWindowId() const;
    TNewWindowRequest NewWindowRequest() const;  // a copy

    struct Target {
        int Index = -1;
        std::shared_ptr<LogWindowModel> Window;
        // No window, and none requested: the automatic windows have reached their limit.
        bool LimitReached = false;
    };
    // The first entry holding a window of this type and exactly this name (letter case counts).
    Target FindWindow(std::int32_t windowType, std::string_view windowName) const;
    // As FindWindow; when there is none, requests the window with the caption
    // label + " - " + name, in the same lock, so no window can appear in between.
    // For an automatic window type (0 to 2), nothing is requested once maxAutomatic automatic
    // windows exist (a negative limit: none).
    Target FindOrRequest(std::int32_t windowType, std::string_view windowName,
                         std::string_view captionLabel, int maxAutomatic = -1);
    // Windows of the types 0 to 2 opened so far.
    int AutomaticWindowCount() const;
    // A request replaces a pending one: the receiver makes it again with its next message for
    // that window, so only the latest needs keeping.
    void RequestWindow(std::string caption, std::int32_t windowType, std::string windowName);

  private:
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const {
            return std::hash<std::string_view>{}(name);
        }
    };
    using NameIndex = std::unordered_map<std::string, int, NameHash, std::equal_to<>>;

    // Lookups by type and name: one map per window type -1 to 2, holding the lowest index of
    // an entry with a window. Entries lose their window only at program end, so the map gives
    // the same answer as a walk from index 0, without walking thousands of per-peer entries.
    // The map of a type, or -1 for types without one (walked instead).
    static int IndexSlot(std::int32_t windowType);
    Target FindLocked(std::int32_t windowType, std::string_view windowName) const;

    const core::SharedSettings& m_settings;
    LogWindowShell* const m_shell;

    mutable std::mutex m_mutex;  // guards every member below
    std::vector<TLogWindows> m_logWindows;
    std::array<NameIndex, 4> m_index;
    std::shared_ptr<LogWindowModel> m_rootLogWindow;
    int m_nextWindowId = kFirstWindowId;
    int m_automaticCount = 0;
    TNewWindowRequest m_newWindowRequest;
};

}  // namespace corvane::windows
