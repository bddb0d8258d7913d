#include "ui/MainWindowModel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>

#include "platform/FileIo.h"
#include "platform/ServiceManager.h"

namespace corvane::ui {

namespace {

// Why the data directory will not serve, or "" when it will. The program runs either way: with
// defaults and empty lists, and saving nothing.
std::string DataDirProblem(const std::string& dataDir) {
    struct stat st {};
    if (::stat(dataDir.c_str(), &st) != 0) {
        return "Data directory \"" + dataDir + "\": " + platform::ErrnoText(errno) +
               ": running with default settings and no rules, saving nothing";
    }
    if (!S_ISDIR(st.st_mode)) {
        return "Data directory \"" + dataDir +
               "\" is not a directory: running with default settings and no rules, saving "
               "nothing";
    }
    if (::access(dataDir.c_str(), W_OK | X_OK) != 0) {
        return "Data directory \"" + dataDir + "\" cannot be written (" +
               platform::ErrnoText(errno) + "): settings, rules and error logs will not be saved";
    }
    return {};
}

}  // namespace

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

MainWindowModel::MainWindowModel(RuntimeOptions options, RuntimeServices services,
                                 MainWindowHooks hooks)
    : m_hooks(std::move(hooks)),
      m_loop(*services.Loop),
      m_interaction(services.Interaction),
      m_shell(services.Shell),
      m_statusLine(std::make_unique<StatusLineAdapter>(*this)) {
    assert(services.Loop != nullptr);
    services.StatusLine = m_statusLine.get();
    m_runtime = std::make_unique<Runtime>(std::move(options), services);
}

MainWindowModel::~MainWindowModel() {
    ProgramEnd();
    // The runtime goes before the status line it was lent.
    m_runtime.reset();
}

void MainWindowModel::AddObserver(MainWindowObserver* observer) {
    if (observer != nullptr &&
        std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end()) {
        m_observers.push_back(observer);
    }
}

void MainWindowModel::RemoveObserver(MainWindowObserver* observer) {
    std::erase(m_observers, observer);
}

bool MainWindowModel::RunStartSequence() {
    const std::string problem = DataDirProblem(m_runtime->Options().DataDir);
    if (!problem.empty()) {
        m_runtime->Diagnostics().SetStatus(problem, 0);
    }
    if (!m_runtime->Load()) {
        return false;
    }
    // The server is started through its menu entry, so that the caption tells the truth.
    ToggleServer();
    return true;
}

void MainWindowModel::ShowAtStartup() {
    const core::TSettings settings = m_runtime->Settings().Get();
    const bool shell = IsShellRunning();
    if (settings.ShowMainWindowStartup && shell) {
        ShowMainWindow();
    } else {
        HideMainToTray();
    }
    const auto root = m_runtime->Windows().RootLogWindow();
    if (!root) {
        return;
    }
    if (shell) {
        root->Show();
    }
    if (!settings.ShowLogWindowStartup || !shell) {
        root->ShowHide(1);
    }
}

void MainWindowModel::StartThreads() {
    m_runtime->StartThreads();
}

void MainWindowModel::Start() {
    RunStartSequence();
    ShowAtStartup();
    StartThreads();
}

void MainWindowModel::SetRunMode(bool runningAsService) {
    m_runningAsService = runningAsService;
    m_started = true;
    for (MainWindowObserver* observer : std::vector(m_observers)) {
        observer->RunModeChanged(runningAsService);
    }
}

const std::string& MainWindowModel::StatusText(int panel) const {
    static const std::string none;
    return panel >= 0 && panel < kStatusPanelCount ? m_panels[static_cast<std::size_t>(panel)]
                                                   : none;
}

void MainWindowModel::ShowStatus(int panel, const std::string& text) {
    if (panel < 0 || panel >= kStatusPanelCount) {
        return;
    }
    m_panels[static_cast<std::size_t>(panel)] = text;
    for (MainWindowObserver* observer : std::vector(m_observers)) {
        observer->StatusChanged(panel, text);
    }
}

std::string MainWindowModel::ToggleServer() {
    if (m_serverActive) {
        m_runtime->DeactivateServer();
        SetServerCaption(false);
        return {};
    }
    std::string error = m_runtime->ActivateServer();
    if (!error.empty()) {
        ReportEscapedError(error);
        // The status line says it as well: without a screen it is the only place a user looks.
        m_runtime->Diagnostics().SetStatus(error, 0);
        return error;
    }
    SetServerCaption(true);
    return {};
}

void MainWindowModel::SetServerCaption(bool active) {
    m_serverActive = active;
    m_serverCaption = active ? kStopServerCaption : kStartServerCaption;
    for (MainWindowObserver* observer : std::vector(m_observers)) {
        observer->ServerCaptionChanged(m_serverCaption);
    }
}

void MainWindowModel::ReportEscapedError(const std::string& text) {
    m_runtime->Diagnostics().ReportToEventLog(text, platform::EventType::Error, 0, 0,
                                              kExecutableName);
}

void MainWindowModel::Shutdown() {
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
        m_runtime->Diagnostics().SetStatus(error, 0);
    }
}

bool MainWindowModel::InstallService(bool silent) {
    const std::string dataDir = m_runtime->Options().DataDir;
    const std::string executable = dataDir + kExecutableName;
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
    if (m_visible) {
        HideMainToTray();
    } else {
        ShowMainWindow();
    }
}

void MainWindowModel::TaskbarCreated() {
    try {
        if (!m_visible) {
            HideMainToTray();
        }
        Runtime& runtime = *m_runtime;
        for (const TLogWindows& entry : runtime.Windows().LogWindows()) {
            if (entry.Window && !entry.Window->Visible()) {
                entry.Window->ShowHide(1);
            }
        }
        const auto root = runtime.Windows().RootLogWindow();
        if (root && !root->Visible()) {
            root->ShowHide(1);
        }
    } catch (...) {
        // A tray that comes back half is better than a program that stops.
    }
}

void MainWindowModel::OnTimer() {
    m_runtime->OnTimer();
}

void MainWindowModel::RegisterDialogCloser(KeptDialog dialog, std::function<void()> closeIfActive) {
    m_dialogClosers[static_cast<std::size_t>(dialog)] = std::move(closeIfActive);
}

void MainWindowModel::CloseOpenDialogs() {
    for (const auto& closeIfActive : m_dialogClosers) {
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
    m_ended = true;
    m_runtime->Stop();
    m_serverActive = false;
    if (m_hasTrayIcon) {
        m_hasTrayIcon = false;
        if (m_view != nullptr) {
            m_view->RemoveTrayIcon();
        }
    }
}

}  // namespace corvane::ui
