// The main window without its widgets, over the running program (this process's runtime, or a
// service the desktop is attached to, which the front end owns): it holds what the window shows and
// decides: the status line, the server entry's caption, the run mode, the window's visibility and
// tray icon, the shutdown entries, the dialogs to close when the service stops, the tray icons to
// put back when the taskbar returns, and the program end.
//
// Threads: everything here runs on the main thread. Worker threads reach the status line only
// through the runtime's diagnostics, which post the text to the main loop.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Diagnostics.h"
#include "runtime/Runtime.h"

namespace corvane::ui {

inline constexpr const char* kStartServerCaption = "S&tart Syslog Server";
inline constexpr const char* kStopServerCaption = "S&top Syslog Server";

// What a main window view watches. Every call comes on the main thread, after the change.
class MainWindowObserver {
  public:
    virtual ~MainWindowObserver() = default;
    // A status bar panel's text changed (panel 0 is the status line).
    virtual void StatusChanged(int /*panel*/, const std::string& /*text*/) {}
    // The File menu's server entry now reads this.
    virtual void ServerCaptionChanged(const std::string& /*caption*/) {}
    virtual void RunModeChanged(bool /*runningAsService*/) {}
};

// The main window's widgets and its tray icon (id 99, tip: the caption). Main thread only.
class MainWindowView {
  public:
    virtual ~MainWindowView() = default;
    // False when the icon could not be added.
    virtual bool AddTrayIcon() = 0;
    virtual void RemoveTrayIcon() = 0;
    // Restored from minimised, shown and brought to the foreground.
    virtual void ShowWindow() = 0;
    virtual void HideWindow() = 0;
};

// The kept configuration dialogs, in the order in which they are closed when the service stops.
enum class KeptDialog {
    FiltersEditor,
    GeneralSettings,
    SendMessage,
    MonitorsEditor,
    LogFormatsEditor
};
inline constexpr std::size_t kKeptDialogCount = 5;

// What the model cannot do by itself. Empty members take the defaults named.
struct MainWindowHooks {
    // The shutdown entries in desktop mode. Default: the main loop's Quit.
    std::function<void()> Quit;
    // The shutdown entries in service mode: asks the service manager to stop this service and
    // returns its error text, "" on success. Default: platform::StopService.
    std::function<std::string()> StopService;
};

class MainWindowModel {
  public:
    static constexpr const char* kCaption = "Corvane";
    static constexpr int kMainTrayIconId = 99;
    static constexpr int kStatusPanelCount = 2;
    // The event log source of errors that escape a menu entry: the executable's file name.
    static constexpr const char* kExecutableName = runtime::kExecutableName;

    // The model becomes the runtime's status line and passes it on to its observers. loop
    // quits the desktop by default; shell (null: none) says whether a desktop shell runs.
    // The runtime outlives the model.
    MainWindowModel(runtime::RunningProgram& runtime, platform::MainLoop& loop,
                    platform::UserInteraction& interaction, windows::LogWindowShell* shell,
                    MainWindowHooks hooks = {});
    // Runs the program end if it has not run, and detaches the status line.
    ~MainWindowModel();
    MainWindowModel(const MainWindowModel&) = delete;
    MainWindowModel& operator=(const MainWindowModel&) = delete;

    // Not owned; both must outlive the model or be removed first.
    void AddObserver(MainWindowObserver* observer);
    void RemoveObserver(MainWindowObserver* observer);
    // Null: no widgets; the window then counts as hidden without a tray icon.
    void SetView(MainWindowView* view) { m_view = view; }

    // --- Start ---

    // The configuration part of the runtime's start sequence (data directory, settings,
    // windows, statements, records, the server); the server entry's caption follows. A failed
    // step skips the later ones; the result tells whether all ran.
    bool RunStartSequence();
    // Which windows are visible at start: the main window and the root logger window.
    void ShowAtStartup();
    // The runtime's start sequence, with ShowAtStartup as the front end's step before the
    // threads.
    void Start();

    // --- Run mode ---

    // The run-mode step of both running modes: sets the running-as-service flag and the
    // started flag.
    void SetRunMode(bool runningAsService);
    bool RunningAsService() const { return m_runningAsService; }
    bool Started() const { return m_started; }

    // The main window's caption: "Corvane", and which service it shows when attached to one.
    std::string Caption() const;
    // Whether the program shown is another one, reached through its control socket.
    bool Attached() const { return !m_runtime.AttachedTo().empty(); }

    // --- Status bar ---

    const std::string& StatusText(int panel = 0) const;

    // --- Menu entries ---

    // "S&tart Syslog Server" / "S&top Syslog Server": stops a listening server, or starts one.
    // A failed activation keeps the caption, fails with its error text, and goes to the event
    // log under kExecutableName, and to the status line.
    Status ToggleServer();
    bool ServerActive() const { return m_runtime.ServerActive(); }
    const std::string& ServerCaption() const { return m_serverCaption; }

    // "&Shutdown Service" and "&Shutdown Server": as a service, asks the manager to stop it and
    // shows a refusal on the status line; otherwise quits the main loop.
    void Shutdown();

    // Registering the service from the settings dialog ("corvane" in DataDir, run with this
    // DataDir). False when nothing was done; a failure goes to the event log. Unless silent, a
    // success is said in an information box.
    bool InstallService(bool silent);
    bool UninstallService(bool silent);

    // --- Window ---

    bool Visible() const { return m_visible; }
    bool HasTrayIcon() const { return m_hasTrayIcon; }
    // Whether a desktop shell with a system tray runs (the log window shell says).
    bool IsShellRunning() const;
    // Removes the tray icon (failure ignored), shows the window and brings it to the front.
    void ShowMainWindow();
    // Adds the tray icon; only if that worked, hides the window.
    bool HideMainToTray();
    // "Show/&Hide Logger Window".
    void ToggleMainWindow();
    // The "&Windows" menu's entries: shows or hides the root logger window, or the logger
    // window of that index (nothing when it is gone).
    void ToggleRootLogWindow();
    void ToggleLogWindow(int index);
    // The window's close button: refused, the window goes to the tray instead.
    void CloseRequested() { HideMainToTray(); }
    // The system tray became available again (the shell restarted): every hidden window, the
    // main window, the registered logger windows in index order and the root window, gets its
    // tray icon back. Failures are ignored.
    void TaskbarCreated();

    // --- Timer and dialogs ---

    // The one-second timer: opens a logger window that the receiver asked for.
    void OnTimer();

    // The view registers, for each kept dialog it has created, a closer that closes the dialog
    // if it is the active window. Replaces an earlier closer of the same dialog.
    void RegisterDialogCloser(KeptDialog dialog, std::function<void()> closeIfActive);
    // Calls the closers in KeptDialog order; a failure of one is ignored and the next is tried.
    void CloseOpenDialogs();
    // The service is stopping: closes the open dialogs (their unsaved changes are lost).
    void ServiceShutdown();

    // An error that escaped a menu entry or a dialog's button: an error entry in the event log
    // under kExecutableName, not shown on screen.
    void ReportEscapedError(const std::string& text);

    // --- What the views show and save ---

    // The status bar's counters panel: a short text and its tip.
    std::string CountersText() const;
    std::string CountersTip() const;
    // Everything the main window's panel shows, read now.
    runtime::ServerStatus Report() const { return m_runtime.Report(); }
    core::TSettings Settings() const { return m_runtime.CurrentSettings(); }
    std::uint16_t UdpPort() const { return m_runtime.UdpPort(); }
    // The settings dialog's save: takes the settings and writes the settings file; a failure
    // also goes to the event log.
    Status SaveSettings(const core::TSettings& settings);
    // The error logs, for the send dialog.
    core::Diagnostics& Diagnostics() { return m_runtime.Diagnostics(); }
    // The record lists and the databases, for the editors.
    runtime::RecordsConfiguration& Configuration() { return m_runtime.Configuration(); }
    runtime::DatabaseTools& Databases() { return m_runtime.Databases(); }
    runtime::LogLinePreview& LogLinePreviews() { return m_runtime.LogLinePreviews(); }
    runtime::MonitorActivity& MonitorStatistics() { return m_runtime.MonitorStatistics(); }
    // The filter rules' hit counts and simulator, for the filters editor.
    runtime::FilterActivity& FilterActivity() { return m_runtime.FilterStatistics(); }

    // --- End ---

    // In order: the runtime's program end (server, receiver threads, pending tasks, monitor
    // threads, the root window's geometry into the settings file, the releases), then the main
    // tray icon goes. Runs once.
    void ProgramEnd();

  private:
    class StatusLineAdapter;
    void ShowStatus(int panel, const std::string& text);
    void SetServerCaption(bool active);

    runtime::RunningProgram& m_runtime;
    const MainWindowHooks m_hooks;
    platform::MainLoop& m_loop;
    platform::UserInteraction& m_interaction;
    windows::LogWindowShell* const m_shell;
    const std::unique_ptr<StatusLineAdapter> m_statusLine;

    std::vector<MainWindowObserver*> m_observers;
    MainWindowView* m_view = nullptr;
    std::array<std::string, kStatusPanelCount> m_panels;
    std::string m_serverCaption = kStartServerCaption;
    bool m_runningAsService = false;
    bool m_started = false;
    bool m_visible = false;
    bool m_hasTrayIcon = false;
    bool m_ended = false;
    std::array<std::function<void()>, kKeptDialogCount> m_dialogClosers;
};

}  // namespace corvane::ui
