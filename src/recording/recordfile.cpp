#include "recording/recordfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr int MaxSuffix = 99;

// The file ends with a line feed, or is empty.
bool endsWholeLine(const QString &name, qint64 size)
{
    if (size <= 0)
        return true;
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly) || f.isSequential() || !f.seek(size - 1))
        return true;  // nothing known: nothing to mend
    char last = 0;
    return f.read(&last, 1) != 1 || last == '\n';
}

QString suffixed(const QString &name, int n)
{
    const QFileInfo info(name);
    const QString ext = info.suffix();
    QString stem = name.left(name.size() - (ext.isEmpty() ? 0 : ext.size() + 1));
    stem += QLatin1Char('_') + QString::number(n);
    return ext.isEmpty() ? stem : stem + QLatin1Char('.') + ext;
}

} // namespace

RecordFileOpen OpenRecordFile(QFile &file)
{
    RecordFileOpen r;
    const QString name = file.fileName();
    if (QFileInfo::exists(name)) {
        if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            r.ok = true;
            return r;
        }
        r.error = QLatin1String("Error in file operation APPEND: ") + file.errorString() + QLatin1Char('\n') + name;
        return r;
    }
    // A folder that cannot be made shows up as the create failure below,
    // with the system's reason.
    QDir().mkpath(QFileInfo(name).absolutePath());
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        r.ok = r.created = true;
        return r;
    }
    r.error = QLatin1String("Error in file operation ReWrite: ") + file.errorString() + QLatin1Char('\n') + name;
    return r;
}

RecordWrite WriteRecordBlock(QFile &file, const QByteArray &header, const QByteArray &body)
{
    RecordWrite r;
    // A device (the file a link to one) has no size that could tell anything.
    const bool device = file.isSequential();
    const qint64 before = device ? 0 : file.size();
    QByteArray out;
    // An earlier failure that could not be cut back left a line unfinished.
    if (!endsWholeLine(file.fileName(), before))
        out = "\r\n";
    const qint64 lead = out.size() + header.size();
    out.reserve(lead + body.size());
    out += header;
    out += body;

    file.unsetError();
    const qint64 written = file.write(out);
    if (written == out.size() && file.error() == QFileDevice::NoError) {
        r.ok = true;
        r.linesWritten = int(body.count('\n'));
        return r;
    }
    // A write the system cut short sets no error of the file's own.
    r.error = file.error() != QFileDevice::NoError ? file.errorString() : QString::fromLocal8Bit(std::strerror(errno));
    // The file's size says what really reached it, whatever the write reported.
    const qint64 reached = std::clamp<qint64>(device ? written : file.size() - before, 0, out.size());
    qint64 keep = out.left(reached).lastIndexOf('\n') + 1;
    if (keep < lead)
        keep = 0;  // a header stays only whole
    if (keep < reached && !device)
        file.resize(before + keep);  // a device refuses; the next block then starts afresh
    if (keep > lead)
        r.linesWritten = int(std::count(out.cbegin() + lead, out.cbegin() + keep, '\n'));
    return r;
}

RecordFileLock::~RecordFileLock()
{
    release();
}

void RecordFileLock::release()
{
    if (m_fd >= 0)
        ::close(m_fd);  // closing the descriptor ends its flock
    m_fd = -1;
}

QString RecordFileLock::take(const QString &name)
{
    release();
    QDir().mkpath(QFileInfo(name).absolutePath());
    for (int n = 1; n <= MaxSuffix; ++n) {
        const QString candidate = n == 1 ? name : suffixed(name, n);
        const int fd = ::open(QFile::encodeName(candidate).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            return name;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            m_fd = fd;
            return candidate;
        }
        const int error = errno;
        ::close(fd);
        if (error != EWOULDBLOCK)
            return name;
    }
    return name;
}
