/*
 * Keeps the console's log in Memo1 and passes typed commands to the session through m_psu.
 * AddLogLine stamps each text and appends it, dropping the oldest line from a full log. A wipe
 * moves the text into m_clearedLog; undoing it puts that text ahead of what was logged since and
 * empties the copy, so it works once per wipe.
 */
#include "session/tpsucomf.h"

#include "shell/psustate.h"
#include "ui_tpsucomf.h"

#include <QDateTime>
#include <QNetworkInterface>
#include <QScrollBar>
#include <QTextCursor>

// The command console and its time-stamped log.

namespace {

constexpr int LogLinesKept = 70;

} // namespace

void Tpsucomf::AddLogLine(const QString &text)
{
    QPlainTextEdit *memo = ui->Memo1;
    QTextDocument *doc = memo->document();
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    // Tested before the append, so single-line entries settle at 71: 71 lines are cut to 70, then
    // one is added.
    if (doc->blockCount() > LogLinesKept) {
        cursor.movePosition(QTextCursor::Start);
        // Selecting up to the next line's start takes the line break too, so no blank line stays
        // behind.
        cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyMMdd-HHmmss ")) + text;
    // Pairs go first, or one CR LF would become two line breaks.
    line.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    line.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    cursor.movePosition(QTextCursor::End);
    if (!doc->isEmpty())
        cursor.insertBlock();
    cursor.insertText(line);
    cursor.endEditBlock();
    memo->verticalScrollBar()->setValue(memo->verticalScrollBar()->maximum());
}

void Tpsucomf::clearLog()
{
    QPlainTextEdit *memo = ui->Memo1;
    // Stopping here keeps an empty wipe from overwriting text still held for undo.
    if (memo->document()->isEmpty()) {
        statusBar()->showMessage(QStringLiteral("The log is empty"), 5000);
        return;
    }
    const int lines = memo->document()->blockCount();
    m_clearedLog = memo->toPlainText();
    memo->clear();
    m_undoClearLog->setEnabled(true);
    statusBar()->showMessage(QStringLiteral("Log cleared (%1 lines); File > Undo clear log (Ctrl+Z) brings it back").arg(lines),
                             10000);
}

void Tpsucomf::undoClearLog()
{
    if (m_clearedLog.isEmpty())
        return;
    QPlainTextEdit *memo = ui->Memo1;
    QStringList lines = m_clearedLog.split(QLatin1Char('\n'));
    if (!memo->document()->isEmpty())
        lines += memo->toPlainText().split(QLatin1Char('\n'));
    // The restored lines come first; the log keeps its usual length.
    if (lines.size() > LogLinesKept)
        lines = lines.mid(lines.size() - LogLinesKept);
    // With 60 wiped lines and 15 logged since, the 5 oldest are gone by now.
    memo->setPlainText(lines.join(QLatin1Char('\n')));
    memo->verticalScrollBar()->setValue(memo->verticalScrollBar()->maximum());
    m_clearedLog.clear();
    m_undoClearLog->setEnabled(false);
    statusBar()->showMessage(QStringLiteral("Log restored"), 5000);
}

void Tpsucomf::sendbClick()
{
    m_psu.Request(REQ_QUERY, ui->ComboBox1->currentText());
    AddLogLine(QStringLiteral("SEND> ") + m_psu.ReqText);
}

void Tpsucomf::listComputerAddresses()
{
    QString line = QStringLiteral("Local machine IP addresses: ");
    for (const QHostAddress &a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            line += a.toString() + QLatin1Char(',');
    // Bypasses AddLogLine, so this line gets no time stamp and trims nothing.
    ui->Memo1->appendPlainText(line);
}
