#include "shell/inidocument.h"

// Values are kept as the bytes of the file (UTF-8); the program converts.
#define SI_NO_CONVERSION
// The templates are built here, for the converter chosen above.
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cmath>
#include <limits>

struct IniDocument::Impl
{
    // Case-insensitive sections and keys, one value per key (the last one
    // read wins), no multi-line values.
    CSimpleIniA ini{false, false, false};
};

namespace {

QByteArray utf8(const QString &s)
{
    return s.toUtf8();
}

bool isText(const QByteArray &data)
{
    if (data.contains('\0'))
        return false;
    return QUtf8StringView(data).isValidUtf8();
}

bool isLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

constexpr QByteArrayView ByteOrderMark("\xEF\xBB\xBF");

// The start of a line's text: past the blanks SimpleIni skips and past any
// byte-order mark. Files joined end to end leave a mark at the start of a
// line; kept, it would become part of a key (one that a save may write first
// in the file, where the next load takes it for the file's own mark) or hide
// a section header.
QByteArrayView lineText(QByteArrayView line)
{
    for (;;) {
        while (!line.isEmpty() && (line.front() == ' ' || line.front() == '\t'))
            line = line.sliced(1);
        if (!line.startsWith(ByteOrderMark))
            return line;
        line = line.sliced(ByteOrderMark.size());
    }
}

// SimpleIni takes a "[" line without its "]" for the start of a section name
// that runs on over the following lines; a save writes that name out and the
// next load reads it longer still. Such a line is no section: it is left out,
// as SimpleIni leaves out every other line it cannot read.
QByteArray readableLines(const QByteArray &data)
{
    QByteArray out;
    out.reserve(data.size());
    for (qsizetype start = 0; start < data.size();) {
        qsizetype end = start;
        while (end < data.size() && !isLineEnd(data[end]))
            ++end;
        const QByteArrayView line = lineText(QByteArrayView(data.constData() + start, end - start));
        const QByteArrayView text = line.trimmed();
        if (!(text.startsWith('[') && !text.contains(']')))
            out += line;
        while (end < data.size() && isLineEnd(data[end]))
            out += data[end++];
        start = end;
    }
    return out;
}

} // namespace

std::optional<qint32> ToMilli(double x)
{
    if (!std::isfinite(x))
        return std::nullopt;
    const double r = std::round(x * 1000.0);
    if (!std::isfinite(r) || r < double(std::numeric_limits<qint32>::min())
        || r > double(std::numeric_limits<qint32>::max()))
        return std::nullopt;
    return qint32(r);
}

IniDocument::IniDocument() : d(std::make_unique<Impl>())
{
    d->ini.SetSpaces(false);
}

IniDocument::~IniDocument() = default;

IniDocument::LoadResult IniDocument::load(const QString &path)
{
    d->ini.Reset();
    m_malformed.clear();
    QFile file(path);
    if (!file.exists())
        return LoadResult::Missing;
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return LoadResult::Unreadable;
    if (file.size() > MaxFileBytes)
        return LoadResult::TooLarge;
    // A file that grows while it is read is cut at the limit and refused.
    const QByteArray data = file.read(MaxFileBytes + 1);
    if (data.size() > MaxFileBytes)
        return LoadResult::TooLarge;
    if (file.error() != QFileDevice::NoError)
        return LoadResult::Unreadable;
    QByteArray body = data;
    if (body.startsWith("\xEF\xBB\xBF"))
        body.remove(0, 3);
    if (!isText(body))
        return LoadResult::NotText;
    loadData(body);
    return LoadResult::Loaded;
}

void IniDocument::loadData(const QByteArray &data)
{
    d->ini.Reset();
    m_malformed.clear();
    const QByteArray body = readableLines(data);
    d->ini.LoadData(body.constData(), size_t(body.size()));
}

QString IniDocument::describe(LoadResult result)
{
    switch (result) {
    case LoadResult::Loaded:
        return QString();
    case LoadResult::Missing:
        return QStringLiteral("file does not exist");
    case LoadResult::TooLarge:
        return QStringLiteral("file is larger than 1 MiB");
    case LoadResult::NotText:
        return QStringLiteral("file is not a text file");
    case LoadResult::Unreadable:
        return QStringLiteral("file cannot be read");
    }
    return QString();
}

bool IniDocument::hasSection(const QString &section) const
{
    return d->ini.GetSectionSize(utf8(section).constData()) >= 0;
}

void IniDocument::removeSection(const QString &section)
{
    d->ini.Delete(utf8(section).constData(), nullptr);
}

QString IniDocument::text(const QString &section, const QString &key, const QString &fallback) const
{
    const char *v = d->ini.GetValue(utf8(section).constData(), utf8(key).constData(), nullptr);
    if (!v || !*v)
        return fallback;
    return QString::fromUtf8(v);
}

std::optional<QString> IniDocument::value(const QString &section, const QString &key) const
{
    const char *v = d->ini.GetValue(utf8(section).constData(), utf8(key).constData(), nullptr);
    if (!v)
        return std::nullopt;
    return QString::fromUtf8(v);
}

qint32 IniDocument::integer(const QString &section, const QString &key, qint32 fallback)
{
    const char *v = d->ini.GetValue(utf8(section).constData(), utf8(key).constData(), nullptr);
    if (!v || !*v)
        return fallback;
    bool ok = false;
    const qint32 n = QByteArray(v).trimmed().toInt(&ok, 10);
    if (ok)
        return n;
    if (!m_malformed.contains(key, Qt::CaseInsensitive))
        m_malformed << key;
    return fallback;
}

bool IniDocument::boolean(const QString &section, const QString &key, bool fallback) const
{
    const char *v = d->ini.GetValue(utf8(section).constData(), utf8(key).constData(), nullptr);
    if (!v || !*v)
        return fallback;
    return v[0] == '1';
}

double IniDocument::milli(const QString &section, const QString &key, qint32 fallbackMilli)
{
    return integer(section, key, fallbackMilli) * 0.001;
}

void IniDocument::setText(const QString &section, const QString &key, const QString &value)
{
    // A line break in a value would start a new line of the file.
    QByteArray v = utf8(value);
    v.replace('\r', ' ').replace('\n', ' ');
    d->ini.SetValue(utf8(section).constData(), utf8(key).constData(), v.constData());
}

void IniDocument::setInteger(const QString &section, const QString &key, qint64 value)
{
    setText(section, key, QString::number(value));
}

void IniDocument::setBoolean(const QString &section, const QString &key, bool value)
{
    setText(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool IniDocument::setMilli(const QString &section, const QString &key, double x)
{
    const std::optional<qint32> m = ToMilli(x);
    if (!m)
        return false;
    setInteger(section, key, *m);
    return true;
}

QByteArray IniDocument::toBytes() const
{
    std::string out;
    d->ini.Save(out, false);
    // SimpleIni ends lines the platform's way; the file is always CR LF.
    QByteArray bytes = QByteArray::fromStdString(out);
    bytes.replace("\r\n", "\n");
    bytes.replace('\n', "\r\n");
    return bytes;
}

bool IniDocument::save(const QString &path, QString *error) const
{
    QSaveFile file(path);
    const QByteArray bytes = toBytes();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // A write the system cut short (a full disk, a size limit) still counts
    // as written for Qt; the file's size says what really reached it, and a
    // short file must not replace the old one.
    if (file.size() != bytes.size()) {
        if (error)
            *error = QStringLiteral("only %1 of %2 bytes could be written").arg(file.size()).arg(bytes.size());
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}
