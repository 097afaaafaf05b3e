#pragma once

#include "app/startup.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <vector>

// Runs the program body in-process with these command-line parameters and
// start-up hooks; returns its exit code.
inline int RunProgramWith(const QStringList &params, StartupHooks hooks)
{
    QList<QByteArray> storage{QByteArrayLiteral("qvpsuctl")};
    for (const QString &p : params)
        storage << p.toLocal8Bit();
    std::vector<char *> argv;
    for (QByteArray &a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = int(storage.size());
    SetStartupHooks(std::move(hooks));
    const int code = RunProgram(argc, argv.data());
    SetStartupHooks({});
    return code;
}
