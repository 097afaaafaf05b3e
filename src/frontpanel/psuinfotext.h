#pragma once

#include <QString>

// Texts of the information page and of the window's title.

struct PsuInfo
{
    QString idn;
    QString pud;
    double maxVolt = 0;
    double maxAmp = 0;
    double maxPow = 0;
    QString host;
};

// The "Info" page text after identification, lines separated by LF.
QString PsuInfoText(const PsuInfo &info);

// The clipboard copy of the information text: no blank lines, CR LF line ends.
QString InfoClipboardText(const QString &infoText);

// Application title while voltage and current are shown in it.
QString MeasuredTitle(double volt, double amp);

// Application title when they are not: "Orvane - " + the title option, or
// the program's name without one.
QString PlainTitle(const QString &userTitle);
