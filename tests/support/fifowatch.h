#pragma once

// A named pipe that tells whether anything opened it. Opening a FIFO for
// reading waits for a writer, so a program that opens one named in outside
// text (rich text loading an image) would hang there for good; the watch
// opens the writing end whenever a reader waits, which records the opening
// and lets the reader go, so a test of that fault fails instead of hanging.

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

class FifoWatch
{
public:
    FifoWatch()
    {
        m_path = QFile::encodeName(m_dir.filePath(QStringLiteral("f")));
        m_made = m_dir.isValid() && ::mkfifo(m_path.constData(), 0600) == 0;
        m_thread = std::thread([this] {
            while (!m_done) {
                const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    m_opened = true;
                    ::close(fd);
                }
                QThread::msleep(5);
            }
        });
    }
    ~FifoWatch()
    {
        m_done = true;
        m_thread.join();
    }
    FifoWatch(const FifoWatch &) = delete;
    FifoWatch &operator=(const FifoWatch &) = delete;

    bool made() const { return m_made; }
    QString folder() const { return m_dir.path(); }
    // Short, so it fits the fields of a datagram: "/tmp/qf-XXXXXX/f".
    const QByteArray &path() const { return m_path; }
    bool opened() const { return m_opened; }

private:
    QTemporaryDir m_dir{QStringLiteral("/tmp/qf-XXXXXX")};
    QByteArray m_path;
    bool m_made = false;
    std::atomic<bool> m_opened{false};
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};
