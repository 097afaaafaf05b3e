/*
 * Builds the supply's command texts from the shared PsuState and queues them there with a request
 * code that goes with each text. Most functions go through queue, which also words the line for
 * the log.
 */
#include "session/requestbuilders.h"

#include "shell/psustate.h"

namespace {

QString queue(PsuState &psu, const QString &text, int code)
{
    psu.Request(code, text);
    return QLatin1String("SEND> ") + text;
}

} // namespace

QString ApplyOutput(PsuState &psu)
{
    if (!psu.Connected.load())
        return {};
    return queue(psu,
                 QString::asprintf("SYST:COM:WAT SET,5000;sour:volt %.3f;sour:curr %.3f;output %d", psu.VoltSet,
                                   psu.AmpSet, psu.OutputOn ? 1 : 0),
                 REQ_SEND_CHECKED);
}

QString OutputCommand(PsuState &psu)
{
    return queue(psu, psu.OutputOn ? QStringLiteral("output 1") : QStringLiteral("output 0"), REQ_SEND);
}

QString TriggerCommand(PsuState &psu)
{
    psu.Request(REQ_SEND, QStringLiteral("trig:imm"));
    return QLatin1String("SEQ Trigger:Immediate") + psu.ReqText;
}

QString SendUserOutputs(PsuState &psu)
{
    qint32 outputs;
    {
        // The lock covers only the read; the one local value then goes to both the working copy
        // and the command, so the two agree even if Control changes meanwhile.
        QMutexLocker lock(&psu.PsuLock);
        outputs = psu.Control.UserOutputs;
    }
    psu.WorkUserOutputs.store(outputs);
    return queue(psu, QLatin1String("UOUTP ") + QString::number(outputs), REQ_SEND_CHECKED);
}

QString SelectProgram(PsuState &psu, qintptr lParam)
{
    if (lParam != 1)
        return {};
    return queue(psu, QLatin1String("prog:sel:nam ") + psu.progSelName(), REQ_SEND);
}

QString SetSequencer(PsuState &psu, int action)
{
    psu.RequestSequencer(action);
    return {};
}

int PortFromText(const QString &text, bool &ok)
{
    const int port = text.toInt(&ok);
    // toInt alone accepts 0 or 70000; the range test turns ok false for these and DefaultPsuPort
    // is returned.
    ok = ok && port >= 1 && port <= 65535;
    return ok ? port : DefaultPsuPort;
}
