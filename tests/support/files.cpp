/*
 * Writes and reads whole files for the tests and builds the numbered entries of a sequence curve;
 * a failed write ends the process, while a failed read looks like an empty file.
 */
#include "support/files.h"

#include <QFile>

QString WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QByteArray ReadFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray CurveEntries(const QList<CurveFileStep> &steps)
{
    QByteArray b;
    for (int k = 1; k <= steps.size(); ++k) {
        const CurveFileStep &s = steps[k - 1];
        // A first step of 5 s, 1.5 V and 0.25 A gives Duration001=5, Volt001=1500 and Ampe001=250.
        b += QStringLiteral("Duration%1=%2\r\nVolt%1=%3\r\nAmpe%1=%4\r\n")
                 .arg(k, 3, 10, QLatin1Char('0'))
                 .arg(s.seconds)
                 .arg(qRound(s.volt * 1000))
                 .arg(qRound(s.amp * 1000))
                 .toLatin1();
    }
    return b;
}
