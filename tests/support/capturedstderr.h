/*
 * Redirects the process's standard error at descriptor level, so output that bypasses stdio is
 * caught too. Calling text() ends the capture before reading, and later output goes to the old
 * target again.
 */
#pragma once

#include <QByteArray>
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

// Standard error into a file for as long as it lives.
class CapturedStderr
{
public:
    CapturedStderr()
    {
        if (!m_file.open())
            qFatal("no temporary file");
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    ~CapturedStderr() { restore(); }
    QByteArray text()
    {
        restore();
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        // Buffered output must reach the file before the descriptor changes back.
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    int m_saved = -1;
};

