#include "app/startup.h"

#include "app/terminationsignals.h"
#include "frontpanel/alarmnotices.h"
#include "frontpanel/tpsufrontpf.h"
#include "recording/measurementrecorder.h"
#include "session/tpsucomf.h"
#include "shell/commandline.h"
#include "shell/desktopnotifier.h"
#include "shell/guihelpers.h"
#include "shell/helpers.h"
#include "shell/helptexts.h"
#include "shell/messages.h"
#include "shell/psustate.h"
#include "shell/twquilvomsg.h"

#include <QApplication>
#include <QDeadlineTimer>

#include <csignal>
#include <optional>
#include <cstdio>
#include <cstdlib>

namespace {
StartupHooks hooks;

// The program's end after the close: the session's end sequence, then the
// last measurement hand-over. The close itself waits 200 ms before.
constexpr int EndBoundMs = 5500;
constexpr int SessionEndBoundMs = 3500;
} // namespace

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
    SetProgramEnding(false);
    // A file-size limit then fails the write that passes it (and is reported
    // like a full disk) instead of killing the program with the supply on.
    std::signal(SIGXFSZ, SIG_IGN);
    Program().AppTitle = QString::fromLatin1(ApplicationTitle);
    InstallAlertBox();
    InstallBell();
    const StartupOptions opt = ParseStartupOptions(params);
    Program().UserTitle.clear();
    Program().PlacedByCommandLine = false;

    // The notices outlive both windows, whose hooks use them.
    AlarmNotices notices;
    DesktopNotifier notifier;
    TPsuFrontpF frontPanel(psu, opt.title);
    Tpsucomf comm(psu);
    frontPanel.setCommWindow(&comm);
    // The front panel is the main window: its confirmed close ends the program.
    QObject::connect(&frontPanel, &TPsuFrontpF::closing, &app, [] { SetProgramEnding(true); });
    QObject::connect(&frontPanel, &TPsuFrontpF::closed, &app, [] { QCoreApplication::exit(0); });
    comm.setPanelCaption = [&frontPanel](const QString &caption) { frontPanel.setWindowTitle(caption); };
    comm.onLinkLost = [&frontPanel] { return frontPanel.LinkLost(); };
    comm.onLinkRestored = [&frontPanel](bool sameSupply) { frontPanel.LinkRestored(sameSupply); };

    // Alarms, a failed output check and the lost link reach the desktop's
    // notification area, each once as it happens.
    const auto source = [&comm] {
        const QString &title = Program().UserTitle;
        return title.isEmpty() ? comm.hostText() + QLatin1Char(':') + comm.portText() : title;
    };
    const auto notify = [&comm, &notifier](const DesktopNotice &n) {
        if (comm.notificationsEnabled())
            notifier.send(n);
    };
    QObject::connect(&frontPanel, &TPsuFrontpF::statusShown, &notifier, [&](qint32 regA) {
        for (const DesktopNotice &n : notices.status(regA, source()))
            notify(n);
    });
    QObject::connect(&frontPanel, &TPsuFrontpF::outputCheckFailed, &notifier,
                     [&](const QString &what) { notify(AlarmNotices::outputCheckFailed(source(), what)); });
    comm.onLinkChange = [&](Tpsucomf::LinkChange change, const QString &error) {
        std::optional<DesktopNotice> n;
        switch (change) {
        case Tpsucomf::LinkChange::Connecting:
            notices.operatorConnected();
            break;
        case Tpsucomf::LinkChange::Lost:
        case Tpsucomf::LinkChange::LostForGood:
            n = notices.linkLost(source(), error, change == Tpsucomf::LinkChange::Lost);
            break;
        case Tpsucomf::LinkChange::Restored:
            n = notices.linkRestored(source());
            break;
        }
        if (n)
            notify(*n);
    };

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
    ShowBeside(&comm, &frontPanel);
    PostMessage(psu.FrontPanelWnd, WM_FRONTPANEL, FP_STARTUP, 0);

    if (hooks.beforeLoop)
        hooks.beforeLoop(psu, frontPanel, comm);
    // SIGTERM, SIGINT and SIGHUP close the front panel as a confirmed close
    // does, so the session switches the supply's output off before the
    // program ends; a further one ends it at once.
    const TerminationSignals terminationSignals(&frontPanel, [&frontPanel] { frontPanel.closeWithoutQuestion(); });
    const int code = app.exec();
    SetProgramEnding(true);
    // The close was confirmed: wait until the session has switched the
    // output off and handed the supply back, then until every sample taken
    // is in the measurement file; all of it bounded, nobody is asked.
    const QDeadlineTimer end(EndBoundMs);
    const bool sessionEnded = comm.shutdownSession(SessionEndBoundMs);
    FinishMeasurementFiles(int(std::max<qint64>(end.remainingTime(), 0)));
    if (const int unwritten = UnwrittenMeasurementSamples(); unwritten > 0)
        std::fprintf(stderr, "qvpsuctl: %d measurement samples not written\n", unwritten);
    // A hung session bus can hold the notices' thread, and Qt's own bus
    // thread with it, for D-Bus's 25 s timeout: not worth waiting for.
    const bool noticesEnded = notifier.stop(1000);
    if (!sessionEnded || !noticesEnded) {
        // A session or bus thread still runs: leave without freeing anything
        // it could touch, nor waiting for it.
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
