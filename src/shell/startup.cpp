#include "shell/startup.h"

#include "frontpanel/tpsufrontpf.h"
#include "session/tpsucomf.h"
#include "shell/commandline.h"
#include "shell/guihelpers.h"
#include "shell/helpers.h"
#include "shell/helptexts.h"
#include "shell/messages.h"
#include "shell/psustate.h"

#include <QApplication>

namespace {
StartupHooks hooks;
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
    comm.setPanelCaption = [&frontPanel](const QString &caption) { frontPanel.setWindowTitle(caption); };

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

    frontPanel.show();
    comm.show();
    PostMessage(psu.FrontPanelWnd, WM_FRONTPANEL, FP_STARTUP, 0);

    if (hooks.beforeLoop)
        hooks.beforeLoop(psu, frontPanel, comm);
    const int code = app.exec();
    comm.shutdownSession();
    return code;
}
