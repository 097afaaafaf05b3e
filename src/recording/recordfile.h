#pragma once

#include <QString>

class QFile;

// How opening a record file (measurement or log file) went.
struct RecordFileOpen
{
    bool ok = false;
    bool created = false;  // the file is new, so its header goes first
    QString error;         // the message box text when not ok
};

// The opening rule of both record files: append when the file exists,
// otherwise create its folder with all missing parents and then the file.
// A failure gives "Error in file operation APPEND: " (or "ReWrite: ") with
// the system's text, a line feed and the file name.
RecordFileOpen OpenRecordFile(QFile &file);
