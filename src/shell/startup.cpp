#include "shell/startup.h"

#include "frontpanel/tpsufrontpf.h"
#include "recording/measurementrecorder.h"
#include "session/tpsucomf.h"
#include "shell/commandline.h"
#include "shell/guihelpers.h"
#include "shell/helpers.h"
#include "shell/helptexts.h"
#include "shell/messages.h"
#include "shell/psustate.h"
#include "shell/twquilvomsg.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {
StartupHooks hooks;

int terminationPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe work here; the message loop does the rest.
    [[maybe_unused]] const ssize_t n = ::write(terminationPipe[1], &byte, 1);
}

// SIGTERM, SIGINT and SIGHUP close the front panel as a confirmed close does,
// so the session switches the supply's output off before the program ends.
class TerminationSignals
{
public:
    explicit TerminationSignals(TPsuFrontpF &frontPanel)
    {
        if (::pipe2(terminationPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        m_notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, &frontPanel);
        QObject::connect(m_notifier, &QSocketNotifier::activated, &frontPanel, [&frontPanel] {
            char buffer[16];
            while (::read(terminationPipe[0], buffer, sizeof buffer) > 0) {
            }
            frontPanel.closeWithoutQuestion();
        });
        struct sigaction sa = {};
        sa.sa_handler = onTerminationSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (int sig : {SIGTERM, SIGINT, SIGHUP})
            ::sigaction(sig, &sa, nullptr);
    }

    ~TerminationSignals()
    {
        if (terminationPipe[0] < 0)
            return;
        for (int sig : {SIGTERM, SIGINT, SIGHUP})
            std::signal(sig, SIG_DFL);
        delete m_notifier;
        ::close(terminationPipe[0]);
        ::close(terminationPipe[1]);
        terminationPipe[0] = terminationPipe[1] = -1;
    }

    TerminationSignals(const TerminationSignals &) = delete;
    TerminationSignals &operator=(const TerminationSignals &) = delete;

private:
    QSocketNotifier *m_notifier = nullptr;
};
}

void SetStartupHooks(StartupHooks h)
{
    hooks = std::move(h);
}

int RunProgram(int argc, char *argv[])
{
    // The help box needs the application object, so it is made first; still
    // no window exists when the box shows.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qvpsuctl"));
    QApplication::setOrganizationName(QStringLiteral("Quilvo Works"));
    // The program ends when the front panel closes, not when the last
    // visible window happens to go.
    QApplication::setQuitOnLastWindowClosed(false);
    if (hooks.afterApplication)
        hooks.afterApplication();

    const QStringList params = app.arguments().mid(1);
    if (IsHelpRequest(params)) {
        ShowStartupHelp();
        return 2;
    }

    PsuState psu;
    InitProgramValues(psu);
    Program().AppTitle = QString::fromLatin1(ApplicationTitle);
    InstallAlertBox();
    InstallBell();
    const StartupOptions opt = ParseStartupOptions(params);
    Program().UserTitle.clear();
    Program().PlacedByCommandLine = false;

    TPsuFrontpF frontPanel(psu, opt.title);
    Tpsucomf comm(psu);
    frontPanel.setCommWindow(&comm);
    // The front panel is the main window: its confirmed close ends the program.
    QObject::connect(&frontPanel, &TPsuFrontpF::closed, &app, [] { QCoreApplication::exit(0); });
    comm.setPanelCaption = [&frontPanel](const QString &caption) { frontPanel.setWindowTitle(caption); };
    // Everything below overrides what the configuration set.
    frontPanel.LoadConfiguration();

    if (opt.left) {
        Program().PlacedByCommandLine = true;
        frontPanel.move(*opt.left, frontPanel.y());
    }
    if (opt.upper) {
        Program().PlacedByCommandLine = true;
        frontPanel.move(frontPanel.x(), *opt.upper);
    }
    if (!opt.address.isEmpty())
        comm.setHostText(opt.address);
    if (!opt.port.isEmpty())
        comm.setPortText(opt.port);
    if (!opt.title.isEmpty()) {
        Program().UserTitle = opt.title;
        Program().AppTitle = QStringLiteral("Tessel - ") + opt.title;
        comm.setWindowTitle(comm.windowTitle() + QStringLiteral(" - ") + opt.title);
    }
    if (opt.fast)
        PostMessage(psu.CommWnd, WM_COMMLINK, CL_FAST_ON, 0);
    if (!opt.noconnect && (opt.connect || comm.autoConnectChecked())) {
        PostMessage(psu.CommWnd, WM_COMMLINK, CL_CONNECT, 0);
        PumpDelay(1);
        PostMessage(psu.CommWnd, WM_COMMLINK, CL_LOGGING_OFF, 0);
    }
    frontPanel.setConnectToText(QStringLiteral("Connnect to: ") + comm.hostText());
    // Greets the copies already running; never shown, only its geometry is kept.
    TWQuilvoMsg instanceWindow(psu, frontPanel);
    instanceWindow.setGeometry(-3, -3, 1, 1);

    frontPanel.show();
    comm.show();
    PostMessage(psu.FrontPanelWnd, WM_FRONTPANEL, FP_STARTUP, 0);

    if (hooks.beforeLoop)
        hooks.beforeLoop(psu, frontPanel, comm);
    const TerminationSignals terminationSignals(frontPanel);
    const int code = app.exec();
    // The close was confirmed: wait until the session has switched the
    // output off and handed the supply back.
    const bool sessionEnded = comm.shutdownSession();
    // Every sample taken reaches the measurement file before the program ends.
    FinishMeasurementFiles(5000);
    if (!sessionEnded) {
        // A session thread still runs on the shared state: leave without
        // freeing anything it could touch.
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
