#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// The date and time of a line in the record files as the user's locale
// writes them: short date, a blank, long time (without a time-zone name).
class LocalDateTimeText
{
public:
    explicit LocalDateTimeText(const QLocale &locale = QLocale::system());

    QString operator()(const QDateTime &t) const { return m_locale.toString(t, m_format); }
    QString operator()(qint64 msecsSinceEpoch) const;
    const QString &format() const { return m_format; }

private:
    QLocale m_locale;
    QString m_format;
};
