/*
 * Turns menu entries, timer ticks and start and stop requests into calls on the running program,
 * and keeps what the window shows in members that the getters read back. Status texts come from
 * the runtime through the adapter into ShowStatus, which stores them and tells the observers.
 * Start configures the runtime before it decides which windows appear. ProgramEnd stops the
 * runtime first and then takes the tray icon away. The view and the shell may both be null.
 */
#include "ui/MainWindowModel.h"

#include <unistd.h>

#include <algorithm>
#include <cassert>

#include "platform/ServiceManager.h"

namespace corvane::ui {

// Hands status texts from the runtime's diagnostics to the model.
class MainWindowModel::StatusLineAdapter final : public core::StatusLine {
  public:
    explicit StatusLineAdapter(MainWindowModel& model) : m_model(model) {}
    void ShowStatus(int panel, const std::string& text) override {
        m_model.ShowStatus(panel, text);
    }

  private:
    MainWindowModel& m_model;
};

MainWindowModel::MainWindowModel(runtime::RunningProgram& runtime, platform::MainLoop& loop,
                                 platform::UserInteraction& interaction,
                                 windows::LogWindowShell* shell, MainWindowHooks hooks)
    : m_runtime(runtime),
      m_hooks(std::move(hooks)),
      m_loop(loop),
      m_interaction(interaction),
      m_shell(shell),
      m_statusLine(std::make_unique<StatusLineAdapter>(*this)) {
    // From here on the runtime may call ShowStatus, so this comes last, when the panels and the
    // observer list exist.
    m_runtime.AttachStatusLine(m_statusLine.get());
}

// ProgramEnd does nothing if it has already run, but the detaching is needed either way: the
// adapter dies with this object.
MainWindowModel::~MainWindowModel() {
    ProgramEnd();
    // The runtime outlives the status line it was lent: the program end's last texts are
    // dropped from here on.
    m_runtime.AttachStatusLine(nullptr);
}

void MainWindowModel::AddObserver(MainWindowObserver* observer) {
    // Null and an observer already in the list are ignored, so each one is told once per change.
    if (observer != nullptr &&
        std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end()) {
        m_observers.push_back(observer);
    }
}

void MainWindowModel::RemoveObserver(MainWindowObserver* observer) {
    std::erase(m_observers, observer);
}

bool MainWindowModel::RunStartSequence() {
    const bool all = m_runtime.Configure();
    // The caption tells the truth about the server the sequence started.
    if (m_runtime.ServerActive() && m_serverCaption != kStopServerCaption) {
        SetServerCaption(true);
    }
    return all;
}

void MainWindowModel::ShowAtStartup() {
    const core::TSettings settings = m_runtime.CurrentSettings();
    const bool shell = IsShellRunning();
    if (settings.ShowMainWindowStartup && shell) {
        ShowMainWindow();
    } else {
        // The result is dropped: when no icon can be added, the window's state stays as it was.
        HideMainToTray();
    }
    const auto root = m_runtime.LogWindows().RootLogWindow();
    if (!root) {
        return;
    }
    if (shell) {
        root->Show();
    }
    // A shell with the setting on gives Show alone, a shell with the setting off gives Show and
    // then ShowHide(1), and no shell gives ShowHide(1) alone.
    if (!settings.ShowLogWindowStartup || !shell) {
        root->ShowHide(1);
    }
}

void MainWindowModel::Start() {
    // The runtime has configured itself when it calls back; RunStartSequence then only sets
    // the caption.
    (void)m_runtime.Start([this] {
        RunStartSequence();
        ShowAtStartup();
    });
}

void MainWindowModel::SetRunMode(bool runningAsService) {
    m_runningAsService = runningAsService;
    m_started = true;
    // The flags are already set, so an observer that asks for them sees the new values. The loop
    // walks a copy because a callback may add or remove observers; one removed during the round is
    // still called in it.
    for (MainWindowObserver* observer : std::vector(m_observers)) {
        observer->RunModeChanged(runningAsService);
    }
}

std::string MainWindowModel::Caption() const {
    const std::string attachedTo = m_runtime.AttachedTo();
    return attachedTo.empty() ? std::string(kCaption)
                              : std::string(kCaption) + " - attached to " + attachedTo;
}

const std::string& MainWindowModel::StatusText(int panel) const {
    // Static, because a reference to it is returned for a panel outside 0 and 1.
    static const std::string none;
    return panel >= 0 && panel < kStatusPanelCount ? m_panels[static_cast<std::size_t>(panel)]
                                                   : none;
}

void MainWindowModel::ShowStatus(int panel, const std::string& text) {
    // Refused before the cast below, which would turn -1 into a huge index.
    if (panel < 0 || panel >= kStatusPanelCount) {
        return;
    }
    m_panels[static_cast<std::size_t>(panel)] = text;
    for (MainWindowObserver* observer : std::vector(m_observers)) {
        observer->StatusChanged(panel, text);
    }
}

Status MainWindowModel::ToggleServer() {
    // Goes by the server's state, not by the caption. A failed start leaves the caption unchanged
    // and returns its error.
    if (m_runtime.ServerActive()) {
        m_runtime.StopServer();
        SetServerCaption(false);
        return {};
    }
    Status started = m_runtime.StartServer();
    if (started) {
        SetServerCaption(true);
    }
    return started;
}

void MainWindowModel::SetServerCaption(bool active) {
    m_serverCaption = active ? kStopServerCaption : kStartServerCaption;
    for (MainWindowObserver* observer : std::vector(m_observers)) {
        observer->ServerCaptionChanged(m_serverCaption);
    }
}

void MainWindowModel::ReportEscapedError(const std::string& text) {
    m_runtime.ReportError(text);
}

std::string MainWindowModel::CountersText() const {
    return m_runtime.Counters().ShortText();
}

std::string MainWindowModel::CountersTip() const {
    return m_runtime.Counters().Text("\n");
}

Status MainWindowModel::SaveSettings(const core::TSettings& settings) {
    return m_runtime.SaveSettings(settings);
}

void MainWindowModel::Shutdown() {
    // False until SetRunMode says otherwise, so an earlier shutdown quits the main loop.
    if (!m_runningAsService) {
        if (m_hooks.Quit) {
            m_hooks.Quit();
        } else {
            m_loop.Quit();
        }
        return;
    }
    const std::string error = m_hooks.StopService ? m_hooks.StopService() : platform::StopService();
    if (!error.empty()) {
        m_runtime.SetStatus(error, 0);
    }
}

bool MainWindowModel::InstallService(bool silent) {
    const std::string dataDir = m_runtime.DataDir();
    // The name is appended without a separator, so the directory has to end in a slash.
    const std::string executable = dataDir + kExecutableName;
    // F_OK asks only whether the file exists, not whether it may be run. A missing file returns
    // false without a box or a log entry.
    if (::access(executable.c_str(), F_OK) != 0) {
        return false;
    }
    const platform::ServiceChange change = platform::RegisterService(executable, dataDir);
    if (!change.error.empty()) {
        ReportEscapedError(change.error);
        return false;
    }
    if (!silent) {
        m_interaction.ShowInformation(change.note.empty()
                                          ? "Service installed successfully"
                                          : "Service installed successfully (" + change.note + ")");
    }
    return true;
}

bool MainWindowModel::UninstallService(bool silent) {
    const platform::ServiceChange change = platform::RemoveService();
    // Logged whatever silent says; silent holds back only the success box.
    if (!change.error.empty()) {
        ReportEscapedError(change.error);
        return false;
    }
    if (!silent) {
        m_interaction.ShowInformation("Service uninstalled successfully");
    }
    return true;
}

bool MainWindowModel::IsShellRunning() const {
    return m_shell != nullptr && m_shell->IsShellRunning();
}

void MainWindowModel::ShowMainWindow() {
    if (m_hasTrayIcon) {
        m_hasTrayIcon = false;
        if (m_view != nullptr) {
            m_view->RemoveTrayIcon();
        }
    }
    m_visible = true;
    if (m_view != nullptr) {
        m_view->ShowWindow();
    }
}

bool MainWindowModel::HideMainToTray() {
    // Without an icon a hidden window could never be reached again, so no icon, no hiding.
    if (m_view == nullptr || !m_view->AddTrayIcon()) {
        return false;
    }
    m_hasTrayIcon = true;
    m_visible = false;
    m_view->HideWindow();
    return true;
}

void MainWindowModel::ToggleMainWindow() {
    // If hiding fails, m_visible stays true and the next call tries to hide again.
    if (m_visible) {
        HideMainToTray();
    } else {
        ShowMainWindow();
    }
}

void MainWindowModel::TaskbarCreated() {
    // One try covers the whole walk, so an exception from one window ends it for those after it.
    try {
        if (!m_visible) {
            HideMainToTray();
        }
        windows::LogWindowRegistry& registry = m_runtime.LogWindows();
        for (const windows::TLogWindows& entry : registry.LogWindows()) {
            if (entry.Window && !entry.Window->Visible()) {
                entry.Window->ShowHide(1);
            }
        }
        const auto root = registry.RootLogWindow();
        if (root && !root->Visible()) {
            root->ShowHide(1);
        }
    } catch (...) {
        // A tray that comes back half is better than a program that stops.
    }
}

void MainWindowModel::ToggleRootLogWindow() {
    if (const auto root = m_runtime.LogWindows().RootLogWindow()) {
        // 0 switches between shown and hidden; the start and the returning taskbar pass 1 instead.
        root->ShowHide(0);
    }
}

void MainWindowModel::ToggleLogWindow(int index) {
    if (const auto window = m_runtime.LogWindows().Window(index)) {
        window->ShowHide(0);
    }
}

void MainWindowModel::OnTimer() {
    m_runtime.OnTimer();
}

void MainWindowModel::RegisterDialogCloser(KeptDialog dialog, std::function<void()> closeIfActive) {
    // The enum value is the array index, so the order of KeptDialog is the closing order, and
    // kKeptDialogCount must grow with the enum.
    m_dialogClosers[static_cast<std::size_t>(dialog)] = std::move(closeIfActive);
}

void MainWindowModel::CloseOpenDialogs() {
    for (const auto& closeIfActive : m_dialogClosers) {
        // A dialog that was never registered has an empty function, and calling that would throw.
        if (!closeIfActive) {
            continue;
        }
        try {
            closeIfActive();
        } catch (...) {
            // The next dialog is tried all the same.
        }
    }
}

void MainWindowModel::ServiceShutdown() {
    CloseOpenDialogs();
}

void MainWindowModel::ProgramEnd() {
    if (m_ended) {
        return;
    }
    // Set before Stop, so that a call made while the runtime stops returns at once.
    m_ended = true;
    m_runtime.Stop();
    if (m_hasTrayIcon) {
        m_hasTrayIcon = false;
        if (m_view != nullptr) {
            m_view->RemoveTrayIcon();
        }
    }
}

}  // namespace corvane::ui
