#pragma once

// What every fuzz target shares: the invariant check, the input as bytes and
// the private folder for targets that read files.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A broken invariant is a finding like a crash: say which one and abort, so
// libFuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                                         \
    do {                                                                                         \
        if (!(cond)) {                                                                           \
            std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                                        \
        }                                                                                        \
    } while (0)

inline QByteArray FuzzBytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// A folder of this process under TMPDIR (the fuzz script points TMPDIR at its
// own work folder), removed when the target ends normally. Never HOME.
inline const QString &FuzzFolder()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/qvpsu-fuzz-XXXXXX"));
    static const QString path = [] {
        if (!dir.isValid()) {
            std::fprintf(stderr, "cannot create a temporary folder in %s\n", qPrintable(QDir::tempPath()));
            std::abort();
        }
        return dir.path() + QLatin1Char('/');
    }();
    return path;
}

// Writes `content` to the file `name` in the private folder; returns its path.
inline QString FuzzFile(const QString &name, const QByteArray &content)
{
    const QString path = FuzzFolder() + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::abort();
    }
    return path;
}
