#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Writes the bytes to the file, or ends the test; returns the path.
QString WriteFile(const QString &path, const QByteArray &bytes);
// The file's bytes, empty when it cannot be read.
QByteArray ReadFile(const QString &path);

// One step of a sequence file's curve.
struct CurveFileStep
{
    int seconds;
    double volt;
    double amp;
};

// The [Curve] section's entries for these steps, numbered from 001, in the
// file's millivolt and milliampere.
QByteArray CurveEntries(const QList<CurveFileStep> &steps);
