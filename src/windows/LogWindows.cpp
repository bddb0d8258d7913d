/*
 * Owns the logger windows and lets the receiver thread find them while the main thread opens and
 * releases them. A lookup that finds nothing leaves a request in a single pending slot;
 * ServeWindowRequest later takes it, checks it again and has OpenLogWindow build and register the
 * window, so the messages that follow find it. The mutex guards the entries, the name index, the
 * counters and the pending request, and shell and view calls are made without it. Lookups hand out
 * shared pointers, so a window stays alive for its user even when it is released meanwhile.
 */
#include "windows/LogWindows.h"

#include <utility>

namespace corvane::windows {

namespace {

// Types 0 to 2 are the per-peer, per-severity and per-facility windows, which the limit applies
// to; type -1, used for filter rules, is outside it.
bool IsAutomaticType(std::int32_t windowType) {
    return windowType >= 0 && windowType <= 2;
}

}  // namespace

// Goes through SetGeometry with its default notifyView, so an attached view is told to follow.
// Main thread only, like the geometry itself.
void ApplyLoggerGeometry(LogWindowModel& window, const core::TSettings& settings) {
    TLoggerGeometry geometry;
    geometry.Top = settings.WindowTop;
    geometry.Left = settings.WindowLeft;
    geometry.Height = settings.WindowHeight;
    geometry.Width = settings.WindowWidth;
    geometry.ColumnWidths = settings.ColumnWidths;
    window.SetGeometry(geometry);
}

// Reverse of ApplyLoggerGeometry: overwrites just the five geometry fields and leaves the other
// settings as the caller filled them.
void CaptureLoggerGeometry(const LogWindowModel& window, core::TSettings& settings) {
    const TLoggerGeometry& geometry = window.Geometry();
    settings.WindowTop = geometry.Top;
    settings.WindowLeft = geometry.Left;
    settings.WindowHeight = geometry.Height;
    settings.WindowWidth = geometry.Width;
    settings.ColumnWidths = geometry.ColumnWidths;
}

LogWindowRegistry::LogWindowRegistry(const core::SharedSettings& settings, LogWindowShell* shell)
    : m_settings(settings), m_shell(shell) {}

// Views are detached explicitly because a model may outlive the registry through a pointer that a
// lookup handed out.
LogWindowRegistry::~LogWindowRegistry() {
    ReleaseLogWindows();
    ReleaseRootLogWindow();
}

// Attaches a view, so it belongs on the main thread. A root window gets no entry, so -1 comes back
// for it on success as well as on failure; RootLogWindow() tells whether there is one.
int LogWindowRegistry::OpenLogWindow(std::string_view name, bool root, std::int32_t windowType,
                                     std::string_view windowName) {
    try {
        const core::TSettings settings = m_settings.Get();
        std::uint8_t windowId = 0;
        {
            std::lock_guard lock(m_mutex);
            if (root) {
                m_nextWindowId = kFirstWindowId;
            }
            // The id keeps only the low byte of a counter that runs on: counter 255 gives id 255,
            // counter 256 gives id 0.
            windowId = static_cast<std::uint8_t>(m_nextWindowId & 0xFF);
            ++m_nextWindowId;
        }
        std::string caption = "Logger [";
        caption += name;
        caption += ']';
        auto window = std::make_shared<LogWindowModel>(std::move(caption), windowId,
                                                       settings.AutoScrollLogWindow);
        if (m_shell != nullptr) {
            window->AttachView(m_shell->WindowCreated(*window, root));
        }
        // Must follow AttachView: without a view the model stores the geometry but has nobody to
        // notify.
        ApplyLoggerGeometry(*window, settings);

        if (root) {
            // Declared before the lock so that it is destroyed after it: if this was the last
            // reference to the old root window, its view comes down with the mutex already free.
            std::shared_ptr<LogWindowModel> previous;
            std::lock_guard lock(m_mutex);
            previous = std::exchange(m_rootLogWindow, std::move(window));
            return -1;
        }

        int index = -1;
        {
            std::lock_guard lock(m_mutex);
            // The first emptied entry is reused before the list grows, so indexes stay small and
            // those of other windows do not shift.
            for (std::size_t i = 0; i < m_logWindows.size(); ++i) {
                if (!m_logWindows[i].Window) {
                    index = static_cast<int>(i);
                    break;
                }
            }
            if (index < 0) {
                m_logWindows.emplace_back();
                index = static_cast<int>(m_logWindows.size() - 1);
            }
            TLogWindows& entry = m_logWindows[static_cast<std::size_t>(index)];
            entry.WindowType = windowType;
            entry.WindowName = std::string(windowName);
            if (const int slot = IndexSlot(windowType); slot >= 0) {
                // With duplicate names the lowest index wins, as in the scan FindLocked does for
                // other types: if the name maps to 4 and the new window lands in entry 2, the map
                // changes to 2.
                auto [it, inserted] =
                    m_index[static_cast<std::size_t>(slot)].try_emplace(entry.WindowName, index);
                if (!inserted && it->second > index) {
                    it->second = index;
                }
            }
            // Set after the steps that can throw: if copying the name or adding to the index
            // fails, the entry still has no window and counts as free.
            entry.Window = window;
            if (IsAutomaticType(windowType)) {
                ++m_automaticCount;
            }
        }
        if (m_shell != nullptr) {
            m_shell->AddWindowsMenuEntry(index, window->Caption());
        }
        return index;
    } catch (...) {
        // Any failure (out of memory, a view that could not be made) gives -1 and leaves no
        // window behind: a request is dropped, and its messages keep going to the root window.
        return -1;
    }
}

// Serves at most one request per call. The mutex is released between the steps, because
// OpenLogWindow and the lookups take it themselves.
void LogWindowRegistry::ServeWindowRequest() {
    TNewWindowRequest request;
    {
        std::lock_guard lock(m_mutex);
        // An empty caption marks the slot as free; captions from FindOrRequest contain at least "
        // - ", so they are never taken for that.
        if (m_newWindowRequest.Caption.empty()) {
            return;
        }
        // Taken and emptied at once: a request made while this one is served is kept.
        request = std::exchange(m_newWindowRequest, TNewWindowRequest{});
    }
    // A message that missed the window just before it was registered asks for it again; a
    // second window of the same name would split its messages.
    if (FindWindow(request.WindowType, request.WindowName).Window) {
        return;
    }
    // The limit may have been lowered since the request was made.
    if (IsAutomaticType(request.WindowType) &&
        AutomaticWindowCount() >= m_settings.Get().MaxAutoWindows) {
        return;
    }
    const int index = OpenLogWindow(request.Caption, false, request.WindowType, request.WindowName);
    if (index < 0) {
        return;
    }
    const std::shared_ptr<LogWindowModel> window = Window(index);
    if (!window) {
        return;
    }
    // A new model starts hidden. Mode 1 moves it to the tray; with start-up showing on it is shown
    // only while the shell runs, and otherwise stays as created.
    if (!m_settings.Get().ShowLogWindowStartup) {
        window->ShowHide(1);
    } else if (m_shell != nullptr && m_shell->IsShellRunning()) {
        window->Show();
    }
}

void LogWindowRegistry::ReleaseLogWindows() {
    std::vector<std::shared_ptr<LogWindowModel>> windows;
    {
        std::lock_guard lock(m_mutex);
        // Entries are emptied but not erased, so an old index gives a null window rather than a
        // different one. The name index must be cleared under the same lock, since FindLocked
        // expects each indexed name to lead to a window.
        for (TLogWindows& entry : m_logWindows) {
            if (entry.Window) {
                windows.push_back(std::move(entry.Window));
                entry.Window.reset();
            }
        }
        for (NameIndex& names : m_index) {
            names.clear();
        }
    }
    // Views belong to the main thread: take them down here even if a model lives on elsewhere.
    for (const auto& window : windows) {
        window->DetachView();
    }
}

// Afterwards RootLogWindow() returns null, and RouteToDefault has no root window to fall back on.
void LogWindowRegistry::ReleaseRootLogWindow() {
    std::shared_ptr<LogWindowModel> root;
    {
        std::lock_guard lock(m_mutex);
        root = std::move(m_rootLogWindow);
        m_rootLogWindow.reset();
    }
    if (root) {
        root->DetachView();
    }
}

std::shared_ptr<LogWindowModel> LogWindowRegistry::RootLogWindow() const {
    std::lock_guard lock(m_mutex);
    return m_rootLogWindow;
}

std::shared_ptr<LogWindowModel> LogWindowRegistry::Window(int index) const {
    std::lock_guard lock(m_mutex);
    if (index < 0 || static_cast<std::size_t>(index) >= m_logWindows.size()) {
        return nullptr;
    }
    return m_logWindows[static_cast<std::size_t>(index)].Window;
}

// A snapshot: entries whose window was released are included with a null Window, so callers must
// check it.
std::vector<TLogWindows> LogWindowRegistry::LogWindows() const {
    std::lock_guard lock(m_mutex);
    return m_logWindows;
}

// Counts emptied entries too, so this is the bound for indexes, not the number of open windows.
std::size_t LogWindowRegistry::EntryCount() const {
    std::lock_guard lock(m_mutex);
    return m_logWindows.size();
}

// The raw counter, which can exceed 255; the next window gets its low byte.
int LogWindowRegistry::NextWindowId() const {
    std::lock_guard lock(m_mutex);
    return m_nextWindowId;
}

TNewWindowRequest LogWindowRegistry::NewWindowRequest() const {
    std::lock_guard lock(m_mutex);
    return m_newWindowRequest;
}

// Maps types -1, 0, 1 and 2 to index slots 0, 1, 2 and 3. For another type, -1 means that there is
// no name index.
int LogWindowRegistry::IndexSlot(std::int32_t windowType) {
    return windowType >= -1 && windowType <= 2 ? windowType + 1 : -1;
}

// The caller must hold m_mutex. Types with a name index are looked up there, which keeps the
// per-message cost low with many windows; others are scanned in entry order, skipping emptied
// entries.
LogWindowRegistry::Target LogWindowRegistry::FindLocked(std::int32_t windowType,
                                                        std::string_view windowName) const {
    if (const int slot = IndexSlot(windowType); slot >= 0) {
        const NameIndex& names = m_index[static_cast<std::size_t>(slot)];
        const auto it = names.find(windowName);
        if (it == names.end()) {
            return {};
        }
        return {it->second, m_logWindows[static_cast<std::size_t>(it->second)].Window};
    }
    for (std::size_t i = 0; i < m_logWindows.size(); ++i) {
        const TLogWindows& entry = m_logWindows[i];
        if (entry.Window && entry.WindowType == windowType && entry.WindowName == windowName) {
            return {static_cast<int>(i), entry.Window};
        }
    }
    return {};
}

LogWindowRegistry::Target LogWindowRegistry::FindWindow(std::int32_t windowType,
                                                        std::string_view windowName) const {
    std::lock_guard lock(m_mutex);
    return FindLocked(windowType, windowName);
}

int LogWindowRegistry::AutomaticWindowCount() const {
    std::lock_guard lock(m_mutex);
    return m_automaticCount;
}

// Lookup, limit check and request happen under one lock, so no window can be registered between
// them. A newer request replaces an unserved one; the replaced window is asked for again when its
// next message arrives.
LogWindowRegistry::Target LogWindowRegistry::FindOrRequest(std::int32_t windowType,
                                                           std::string_view windowName,
                                                           std::string_view captionLabel,
                                                           int maxAutomatic) {
    std::lock_guard lock(m_mutex);
    Target target = FindLocked(windowType, windowName);
    if (!target.Window) {
        // A negative maxAutomatic means no limit. With a limit of 20, a count of 19 still lets a
        // request through and a count of 20 does not; the pending request is then left untouched.
        if (maxAutomatic >= 0 && IsAutomaticType(windowType) && m_automaticCount >= maxAutomatic) {
            target.LimitReached = true;
            return target;
        }
        // Label "Filter" and name "mail" give "Filter - mail", which OpenLogWindow turns into the
        // caption "Logger [Filter - mail]".
        std::string caption(captionLabel);
        caption += " - ";
        caption += windowName;
        m_newWindowRequest.Caption = std::move(caption);
        m_newWindowRequest.WindowType = windowType;
        m_newWindowRequest.WindowName = std::string(windowName);
    }
    return target;
}

// Replaces the pending request without a lookup or limit check, as ServeWindowRequest makes both.
// An empty caption withdraws whatever was pending.
void LogWindowRegistry::RequestWindow(std::string caption, std::int32_t windowType,
                                      std::string windowName) {
    std::lock_guard lock(m_mutex);
    m_newWindowRequest.Caption = std::move(caption);
    m_newWindowRequest.WindowType = windowType;
    m_newWindowRequest.WindowName = std::move(windowName);
}

}  // namespace corvane::windows
