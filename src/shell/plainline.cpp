/*
 * Swaps control characters for blanks one for one, so length and positions stay.
 */
#include "shell/plainline.h"

QString PlainLine(QString text, bool keepTabs)
{
    for (QChar &c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && !(keepTabs && u == u'\t')) || (u >= 0x7F && u <= 0x9F))
            c = QLatin1Char(' ');
    }
    return text;
}
