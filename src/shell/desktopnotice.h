#pragma once

#include <QString>

// A message for the desktop's notification area.
struct DesktopNotice
{
    enum class Urgency { Normal = 1, Critical = 2 };
    QString summary;
    QString body;
    Urgency urgency = Urgency::Normal;
    bool operator==(const DesktopNotice &) const = default;
};
