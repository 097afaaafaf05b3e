// One running copy of the program for the multi-copy tests: the real program
// body, which reports on standard output where its front panel stands and
// what the instance exchange brought, whenever that changes:
//   "state <pid> <left> <top> <frame width> <MaxPeerLeft> <hellos> <replies>"
// It ends when standard input closes.

#include "frontpanel/tpsufrontpf.h"
#include "shell/helpers.h"
#include "shell/messages.h"
#include "shell/psustate.h"
#include "support/runprogram.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {
int hellos = 0;
int replies = 0;
}

int main(int argc, char *argv[])
{
    QStringList params;
    for (int i = 1; i < argc; ++i)
        params << QString::fromLocal8Bit(argv[i]);

    StartupHooks hooks;
    hooks.afterApplication = [] {
        SetMessageTrace([](WindowHandle, int msg, qintptr wParam, qintptr) {
            if (msg == WM_INSTANCE && wParam == IN_HELLO)
                ++hellos;
            if (msg == WM_FRONTPANEL && wParam == FP_INSTANCE_REPLY)
                ++replies;
        });
    };
    hooks.beforeLoop = [](PsuState &, TPsuFrontpF &panel, Tpsucomf &) {
        auto *report = new QTimer(&panel);
        auto last = std::make_shared<QByteArray>();
        QObject::connect(report, &QTimer::timeout, &panel, [&panel, last] {
            const QRect frame = panel.frameGeometry();
            const QByteArray line = QByteArrayLiteral("state ") + QByteArray::number(::getpid()) + ' '
                                    + QByteArray::number(panel.x()) + ' ' + QByteArray::number(panel.y()) + ' '
                                    + QByteArray::number(frame.width()) + ' '
                                    + QByteArray::number(Program().MaxPeerLeft) + ' ' + QByteArray::number(hellos)
                                    + ' ' + QByteArray::number(replies) + '\n';
            if (line != *last) {
                *last = line;
                std::fputs(line.constData(), stdout);
                std::fflush(stdout);
            }
        });
        report->start(20);
        auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &panel);
        QObject::connect(input, &QSocketNotifier::activated, &panel, [input] {
            char buffer[256];
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
                input->setEnabled(false);
                QCoreApplication::exit(0);
            }
        });
    };
    return RunProgramWith(params, hooks);
}
