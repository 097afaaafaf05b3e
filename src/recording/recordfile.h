#pragma once

#include <QByteArray>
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
// the system's text, a line feed and the file name. The file is unbuffered,
// so what a write reports is what reached the file.
RecordFileOpen OpenRecordFile(QFile &file);

// How appending one block of lines went.
struct RecordWrite
{
    bool ok = false;
    int linesWritten = 0;  // lines of the block's body that stand whole in the file
    QString error;         // the system's text when not ok
};

// Appends header (may be empty) and body, both whole lines, to the open
// file. After a failure only whole lines of the block stay in the file (a
// header stays only whole), so the next block never joins a cut line; where
// the cut cannot be made, the next block starts on a fresh line.
RecordWrite WriteRecordBlock(QFile &file, const QByteArray &header, const QByteArray &body);

// An exclusive hold on a record file against other running copies of the
// program, kept for as long as this copy writes into the file. Released
// when destroyed or when another file is taken.
class RecordFileLock
{
public:
    RecordFileLock() = default;
    ~RecordFileLock();
    RecordFileLock(const RecordFileLock &) = delete;
    RecordFileLock &operator=(const RecordFileLock &) = delete;

    // Holds name, or when another copy holds it the first free of name with
    // "_2", "_3", ... before its extension, and returns the name held. When
    // no hold can be had (the folder cannot be made, say) it returns name,
    // and the open that follows reports why. Creates the folder and an empty
    // file when they are missing.
    QString take(const QString &name);
    void release();
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};
