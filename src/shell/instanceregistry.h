#pragma once

#include "shell/messages.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Where running copies of the program find each other: one folder of the
// user's own, holding for every copy one entry per name (the file
// "<name>.<process id>" holding its window handle) and the local socket the
// copy listens on ("<process id>.sock"). Many copies share a name, so a
// look-up picks one of them, as a window search by caption would.
class InstanceRegistry
{
public:
    InstanceRegistry();
    ~InstanceRegistry();
    InstanceRegistry(const InstanceRegistry &) = delete;
    InstanceRegistry &operator=(const InstanceRegistry &) = delete;

    // Copies on different displays do not place their windows by each other,
    // so each display has its own folder: the user's runtime folder +
    // "/qvpsuctl-" + the key. The key is made of the platform and display
    // names, reduced to characters safe in a file name.
    static QString SessionKey(const QString &platform, const QString &display);
    static QString DefaultFolder(const QString &sessionKey);

    // Uses folder, creating it with mode 0700. Refuses (false, reason in
    // error) a folder or parent folder that is not this user's own, that
    // others can write, that is a symbolic link, or whose socket paths would
    // not fit a local socket address.
    bool open(const QString &folder, QString *error = nullptr);
    bool isOpen() const { return !m_folder.isEmpty(); }
    QString folder() const { return m_folder; }

    // File system path of the socket a process listens on.
    QByteArray socketPath(quint32 pid) const;

    // Makes this process findable under name with window handle h.
    bool publish(const QString &name, WindowHandle h);
    // Removes every entry this process published.
    void withdraw();

    // The entry under name published last by a process that still listens,
    // skipping this process's own. Entries whose process is gone (its socket
    // refuses) and entries that do not parse are removed on the way. 0 when
    // none is left.
    WindowHandle find(const QString &name);

    // Whether a process listens on path (a datagram socket connects to it),
    // is surely gone (refused, or no socket), or cannot be told (no file
    // descriptor left, no permission): then its entry is skipped but kept.
    enum class Peer { Listening, Gone, Unknown };
    static Peer Probe(const QByteArray &path);

private:
    QString m_folder;
    QStringList m_published;  // file names of own entries
};
