/*
 * Points a comm window at a simulator on this machine, connects it and reads its log. Host and
 * port go in first, as the connect message carries neither.
 */
#include "support/commwindow.h"

#include "session/tpsucomf.h"
#include "shell/messages.h"
#include "shell/psustate.h"

#include <QPlainTextEdit>

void AimAtSimulator(Tpsucomf &comm, quint16 port)
{
    comm.setHostText(QStringLiteral("127.0.0.1"));
    comm.setPortText(QString::number(port));
}

void PostConnect(PsuState &psu, Tpsucomf &comm, quint16 port)
{
    AimAtSimulator(comm, port);
    PostMessage(psu.CommWnd, WM_COMMLINK, CL_CONNECT, 0);
}

QString CommLog(const Tpsucomf &comm)
{
    return comm.findChild<QPlainTextEdit *>(QStringLiteral("Memo1"))->toPlainText();
}
