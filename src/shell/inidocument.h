#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>
#include <optional>

// An INI file held in memory (SimpleIni underneath). Sections and keys are
// found without regard to case; the file is read with CR LF or LF line ends
// and an optional UTF-8 byte-order mark, and written as "Key=value" lines
// ending in CR LF. Sections, keys and comments the program does not touch
// are written back as they were read.
class IniDocument
{
public:
    enum class LoadResult { Loaded, Missing, TooLarge, NotText, Unreadable };
    // Larger files are refused before they are parsed.
    static constexpr qint64 MaxFileBytes = 1024 * 1024;

    IniDocument();
    ~IniDocument();
    IniDocument(const IniDocument &) = delete;
    IniDocument &operator=(const IniDocument &) = delete;

    // Replaces the content with the file's; anything but Loaded leaves the
    // document empty.
    LoadResult load(const QString &path);
    void loadData(const QByteArray &data);
    // The reason a load failed, as a short text for the status bar.
    static QString describe(LoadResult result);

    bool hasSection(const QString &section) const;
    void removeSection(const QString &section);

    // Readers: a missing or empty value gives the default. An integer that is
    // not a signed decimal within 32 bits also gives the default and is
    // noted in malformedKeys().
    QString text(const QString &section, const QString &key, const QString &fallback) const;
    // The value as written, also when empty; nothing when the key is missing.
    std::optional<QString> value(const QString &section, const QString &key) const;
    qint32 integer(const QString &section, const QString &key, qint32 fallback);
    // First character '1' is true, any other non-empty value false.
    bool boolean(const QString &section, const QString &key, bool fallback) const;
    // Stored as round(x × 1000); the default is given in the stored units.
    double milli(const QString &section, const QString &key, qint32 fallbackMilli);
    // Keys whose value could not be read, in reading order, without repeats.
    QStringList malformedKeys() const { return m_malformed; }

    void setText(const QString &section, const QString &key, const QString &value);
    void setInteger(const QString &section, const QString &key, qint64 value);
    void setBoolean(const QString &section, const QString &key, bool value);
    // False (and nothing written) when x is not finite or round(x × 1000)
    // does not fit a 32-bit integer.
    bool setMilli(const QString &section, const QString &key, double x);

    // The file's bytes as save() writes them.
    QByteArray toBytes() const;
    // Writes to a temporary file in the target's folder and renames it over
    // the target, so a failed save leaves the old file whole. On failure
    // `error` says why.
    bool save(const QString &path, QString *error = nullptr) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    QStringList m_malformed;
};

// round(x × 1000) when x is finite and the result fits a 32-bit integer.
std::optional<qint32> ToMilli(double x);
