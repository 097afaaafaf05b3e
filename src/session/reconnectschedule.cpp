/*
 * Computes the wait before each reconnect try and words the log lines about a lost and restored
 * link.
 */
#include "session/reconnectschedule.h"

namespace {

constexpr int FirstDelayMs = 1000;
constexpr int DoublingTries = 5; // 1, 2, 4, 8, 16 s
constexpr int SteadyDelayMs = 30000;

} // namespace

int ReconnectDelayMs(int tryNumber)
{
    if (tryNumber < 1)
        return FirstDelayMs;
    // Tested before the shift, which therefore moves by 4 bits at most: try 3 gives 1000 << 2 =
    // 4000, try 6 gives 30000.
    if (tryNumber > DoublingTries)
        return SteadyDelayMs;
    return FirstDelayMs << (tryNumber - 1);
}

QString LinkLostText(const QString &error)
{
    QString e = error.simplified();
    return e.isEmpty() ? QStringLiteral("Link lost") : QLatin1String("Link lost: ") + e;
}

QString NextTryText(int tryNumber, int delayMs)
{
    // Rounds up to whole seconds, so 1500 ms reads as 2 s and a short wait never as 0.
    return QStringLiteral("Reconnect try %1 in %2 s").arg(tryNumber).arg((delayMs + 999) / 1000);
}

QString TryText(int tryNumber, const QString &host, int port)
{
    return QStringLiteral("Reconnect try %1: %2:%3").arg(tryNumber).arg(host).arg(port);
}

QString LinkRestoredText(qint64 downMs, int tryNumber)
{
    return QStringLiteral("Link restored after %1 (try %2)").arg(ShortDurationText(downMs)).arg(tryNumber);
}

QString ShortDurationText(qint64 ms)
{
    if (ms < 10000)
        return QString::number(qMax<qint64>(0, ms)) + QLatin1String(" ms");
    return QString::asprintf("%.1f s", double(ms) / 1000.0);
}
