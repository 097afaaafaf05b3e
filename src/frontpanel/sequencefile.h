#pragma once

#include "frontpanel/runtimer.h"

#include <QString>
#include <QStringList>

class IniDocument;

// The [Timing] and [Curve] sections, shared by sequence files ("*.time")
// and the configuration file. Keys are a name and the channel or step
// number in three digits ("On001", "Duration050").

// Reads channels 1 to 6 and curve steps 1 to 50 into the sequence's
// settings (missing keys: -1, inactive); the curve keeps the steps up to the
// last one longer than 0 s, at least one. Elapsed times stay.
void ReadSequenceSections(IniDocument &ini, LocalSequence &seq);

// Writes both sections whole: whatever they held before is dropped, so
// steps deleted from the curve do not come back. False, with the step named
// in `error`, when a value cannot be written as milli-units.
bool WriteSequenceSections(IniDocument &ini, const LocalSequence &seq, QString *error = nullptr);

struct SequenceFileResult
{
    bool ok = false;
    QString error;          // why it failed, for the status bar
    QStringList malformed;  // keys that kept their default
};

// Loads the file into `into` only when it can be read and holds a [Timing]
// or [Curve] section; otherwise `into` is left as it was.
SequenceFileResult LoadSequenceFile(const QString &path, LocalSequence &into);

// Saves the sequence. With keepOthers the file's other sections and keys
// stay (a file that exists but cannot be read is then not overwritten);
// without, the file holds only the two sections. Written to a temporary
// file and renamed, so a failed save leaves the old file whole.
SequenceFileResult SaveSequenceFile(const QString &path, const LocalSequence &seq, bool keepOthers);

// The path a "save as" writes: ".time" appended unless it already ends so
// (in any case).
QString SequenceSaveAsPath(const QString &chosen);
