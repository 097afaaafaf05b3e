#pragma once

#include <QStringList>
#include <optional>

// "/" options: /t Bench, /title Bench, //title=Bench. Searched from the last
// parameter to the first; the letter is tried before the long name.
struct OptionMatch
{
    bool present = false;
    QString value;  // empty when the option carries none
};

OptionMatch FindOption(const QStringList &params, QChar letter, const QString &longName);

// The first parameter contains "?" anywhere.
bool IsHelpRequest(const QStringList &params);

struct StartupOptions
{
    QString title;     // empty: no effect
    QString address;
    QString port;
    std::optional<int> left;   // a value that is not a decimal integer gives 10
    std::optional<int> upper;
    bool connect = false;
    bool noconnect = false;
    bool fast = false;
};

StartupOptions ParseStartupOptions(const QStringList &params);
