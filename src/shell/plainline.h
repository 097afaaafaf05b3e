#pragma once

#include <QString>

// Text from outside (a supply's answer, a datagram, a file) made fit for one
// line of a file or the log: every control character (C0, DEL, C1) becomes a
// blank, so it can add no line and no column. TABs stay when `keepTabs`.
QString PlainLine(QString text, bool keepTabs = false);
