/*
 * Lets processes find one another through files in a private folder. open() vets the folder, after
 * which publish() writes an entry named after a caption and the process id. find() gathers the
 * entries of a caption, sorts them newest first and returns the first handle whose process still
 * accepts a connection on its socket. A process must therefore have its socket bound before it
 * publishes, or another copy's look-up takes it for gone and deletes the entry. withdraw(), also
 * run by open() and the destructor, deletes what was published.
 */
#include "shell/instanceregistry.h"

#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

quint32 ownPid()
{
    return quint32(::getpid());
}

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// The folder must be a real folder of this user that nobody else can write.
bool ownedAndPrivate(const QByteArray &path, QString *error)
{
    // lstat() reports a symbolic link as itself, so even a link to a proper folder fails the
    // S_ISDIR test below.
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    QString why;
    if (!S_ISDIR(st.st_mode))
        why = QStringLiteral("not a folder");
    else if (st.st_uid != ::geteuid())
        why = QStringLiteral("owned by another user");
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        why = QStringLiteral("others can write it");
    if (!why.isEmpty() && error)
        *error = QStringLiteral("%1: %2").arg(QFile::decodeName(path), why);
    return why.isEmpty();
}

struct Entry
{
    QByteArray fileName;
    quint32 pid;
    struct timespec mtime;
};

// Ten digits hold the largest 32-bit id, 4294967295, but 9999999999 has ten as well, so the range
// is tested again after conversion. The digit loop keeps out signs and spaces, which a number
// parser may accept.
bool parsePid(const QByteArray &digits, quint32 *pid)
{
    if (digits.isEmpty() || digits.size() > 10)
        return false;
    for (char c : digits)
        if (c < '0' || c > '9')
            return false;
    bool ok = false;
    const qulonglong v = digits.toULongLong(&ok);
    if (!ok || v == 0 || v > 0xffffffffu)
        return false;
    *pid = quint32(v);
    return true;
}

// Reads the handle an entry holds; 0 when it is not a handle of that process.
WindowHandle readHandle(const QByteArray &path, quint32 pid)
{
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps a named pipe under this name from
    // holding up the open.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return 0;
    char buffer[32];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    // A 64-bit number and its newline take at most 21 bytes, so a full 32-byte buffer means the
    // file holds something else.
    if (n <= 0 || n >= ssize_t(sizeof buffer))
        return 0;
    const QByteArray text = QByteArray(buffer, int(n)).trimmed();
    bool ok = false;
    const WindowHandle h = text.toULongLong(&ok);
    // The handle must carry the process id from the file name, because messages are later routed
    // by the handle's upper half.
    if (!ok || HandleProcess(h) != pid || (h & 0xffffffffu) == 0)
        return 0;
    return h;
}

} // namespace

InstanceRegistry::InstanceRegistry() = default;

InstanceRegistry::~InstanceRegistry()
{
    withdraw();
}

// For example, "xcb" and ":0" give "xcb-:0" and then "xcb-_0". Slashes are replaced too, so the
// key stays a single path component. Keys alike in their first 40 characters share a folder.
QString InstanceRegistry::SessionKey(const QString &platform, const QString &display)
{
    QString key = display.isEmpty() ? platform : platform + QLatin1Char('-') + display;
    for (QChar &c : key) {
        const bool safe = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                          || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-')
                          || c == QLatin1Char('_') || c == QLatin1Char('.');
        if (!safe)
            c = QLatin1Char('_');
    }
    if (key.isEmpty() || key.startsWith(QLatin1Char('.')))
        key.prepend(QLatin1Char('_'));
    return key.left(40);
}

QString InstanceRegistry::DefaultFolder(const QString &sessionKey)
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return {};
    return runtime + QStringLiteral("/qvpsuctl-") + sessionKey;
}

bool InstanceRegistry::open(const QString &folder, QString *error)
{
    // Withdrawal must come before m_folder is cleared, since the paths of the entries are built
    // from it.
    withdraw();
    m_folder.clear();
    if (folder.isEmpty()) {
        if (error)
            *error = QStringLiteral("no runtime folder");
        return false;
    }
    QString clean = folder;
    // With a trailing slash, lstat() would follow a symbolic link, and the parent below would come
    // out as the folder itself.
    while (clean.size() > 1 && clean.endsWith(QLatin1Char('/')))
        clean.chop(1);
    const QByteArray path = encoded(clean);
    const int slash = path.lastIndexOf('/');
    const QByteArray parent = slash > 0 ? path.left(slash) : QByteArray("/");

    // The longest socket name is ten digits of process id and ".sock".
    sockaddr_un probe{};
    // Counted in encoded bytes, not characters: with a 108-byte sun_path, a 91-byte folder gives
    // 107 and passes, while 92 gives 108 and is refused.
    if (path.size() + 1 + 10 + 5 >= qsizetype(sizeof probe.sun_path)) {
        if (error)
            *error = QStringLiteral("%1: path too long for a local socket").arg(clean);
        return false;
    }
    // The parent is checked as well because whoever can write it could swap the folder after the
    // folder's own check.
    if (!ownedAndPrivate(parent, error))
        return false;
    // A folder that already exists is no error here; it has to pass the same check below as a new
    // one.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(clean, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (!ownedAndPrivate(path, error))
        return false;
    m_folder = clean;
    return true;
}

QByteArray InstanceRegistry::socketPath(quint32 pid) const
{
    return encoded(m_folder) + '/' + QByteArray::number(pid) + ".sock";
}

bool InstanceRegistry::publish(const QString &name, WindowHandle h)
{
    if (!isOpen())
        return false;
    const QByteArray fileName = encoded(name) + '.' + QByteArray::number(ownPid());
    const QByteArray folder = encoded(m_folder) + '/';
    // Written aside and renamed, so a reader never sees half an entry. The
    // temporary name starts with "." and matches no look-up.
    const QByteArray temporary = folder + ".new." + QByteArray::number(ownPid());
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray text = QByteArray::number(h) + '\n';
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == ssize_t(text.size());
    ::close(fd);
    if (!written || ::rename(temporary.constData(), (folder + fileName).constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    // Latin-1 maps each byte to one character and back, so withdraw() recovers the exact bytes of
    // the file name. Publishing a name again replaces the file and adds no second list entry.
    if (!m_published.contains(QString::fromLatin1(fileName)))
        m_published << QString::fromLatin1(fileName);
    return true;
}

void InstanceRegistry::withdraw()
{
    const QByteArray folder = encoded(m_folder) + '/';
    for (const QString &f : std::as_const(m_published))
        ::unlink((folder + f.toLatin1()).constData());
    m_published.clear();
}

InstanceRegistry::Peer InstanceRegistry::Probe(const QByteArray &path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= qsizetype(sizeof addr.sun_path))
        return Peer::Unknown;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return Peer::Unknown;
    Peer peer = Peer::Listening;
    // Connecting a datagram socket sends nothing to the peer. errno is judged before close() can
    // change it.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        peer = (errno == ECONNREFUSED || errno == ENOENT) ? Peer::Gone : Peer::Unknown;
    ::close(fd);
    return peer;
}

WindowHandle InstanceRegistry::find(const QString &name)
{
    if (!isOpen())
        return 0;
    const QByteArray folder = encoded(m_folder) + '/';
    // The dot ends the name, so looking up "a_1" does not match the file "a_10.57".
    const QByteArray prefix = encoded(name) + '.';

    std::vector<Entry> entries;
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return 0;
    while (const dirent *d = ::readdir(dir)) {
        const QByteArray fileName(d->d_name);
        quint32 pid = 0;
        if (!fileName.startsWith(prefix) || !parsePid(fileName.mid(prefix.size()), &pid))
            continue;
        struct stat st {};
        if (::lstat((folder + fileName).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        entries.push_back({fileName, pid, st.st_mtim});
    }
    ::closedir(dir);

    // The newest first, as a window search finds the window opened last.
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        // Entries with equal times down to the nanosecond fall back to the higher process id, so
        // the order does not depend on readdir().
        if (a.mtime.tv_sec != b.mtime.tv_sec)
            return a.mtime.tv_sec > b.mtime.tv_sec;
        if (a.mtime.tv_nsec != b.mtime.tv_nsec)
            return a.mtime.tv_nsec > b.mtime.tv_nsec;
        return a.pid > b.pid;
    });

    // The loop ends at the first listening process, so older entries are neither read nor probed.
    for (const Entry &e : entries) {
        if (e.pid == ownPid())
            continue;
        const QByteArray path = folder + e.fileName;
        const WindowHandle h = readHandle(path, e.pid);
        if (h == 0) {
            ::unlink(path.constData());
            continue;
        }
        // A process that ended without cleaning up (killed, crashed) leaves
        // its entry behind; its socket refuses at once, so it costs no wait.
        const Peer peer = Probe(socketPath(e.pid));
        if (peer == Peer::Gone)
            ::unlink(path.constData());
        if (peer == Peer::Listening)
            return h;
    }
    return 0;
}
