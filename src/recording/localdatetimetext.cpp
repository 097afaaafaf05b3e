#include "recording/localdatetimetext.h"

namespace {

// Qt's long time formats end in a zone name ("HH:mm:ss t"). Spreadsheets
// do not read a date-time with a zone name, so the "t" field goes, quoted
// text stays.
QString withoutZoneName(const QString &format)
{
    QString out;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (quoted || c != QLatin1Char('t'))
            out += c;
    }
    return out.simplified();
}

} // namespace

LocalDateTimeText::LocalDateTimeText(const QLocale &locale)
    : m_locale(locale),
      m_format(locale.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ')
               + withoutZoneName(locale.timeFormat(QLocale::LongFormat)))
{
}

QString LocalDateTimeText::operator()(qint64 msecsSinceEpoch) const
{
    return (*this)(QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::LocalTime));
}
