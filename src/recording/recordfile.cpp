#include "recording/recordfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

RecordFileOpen OpenRecordFile(QFile &file)
{
    RecordFileOpen r;
    const QString name = file.fileName();
    if (QFileInfo::exists(name)) {
        if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            r.ok = true;
            return r;
        }
        r.error = QLatin1String("Error in file operation APPEND: ") + file.errorString() + QLatin1Char('\n') + name;
        return r;
    }
    // A folder that cannot be made shows up as the create failure below,
    // with the system's reason.
    QDir().mkpath(QFileInfo(name).absolutePath());
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        r.ok = r.created = true;
        return r;
    }
    r.error = QLatin1String("Error in file operation ReWrite: ") + file.errorString() + QLatin1Char('\n') + name;
    return r;
}
