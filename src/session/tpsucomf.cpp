#include "session/tpsucomf.h"

#include "shell/messages.h"
#include "shell/psustate.h"
#include "ui_tpsucomf.h"

#include <QDateTime>
#include <QFontDatabase>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

namespace {
constexpr int LogLinesKept = 70;
}

Tpsucomf::Tpsucomf(PsuState &psu, QWidget *parent)
    : QMainWindow(parent), m_psu(psu), ui(std::make_unique<Ui::Tpsucomf>())
{
    ui->setupUi(this);
    statusBar()->showMessage(QStringLiteral("No one"));
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPixelSize(11);
    ui->Memo1->setFont(fixed);

    m_messages = new MessageWindow([this](int msg, qintptr w, qintptr l) { WndProc(msg, w, l); }, this);
    m_psu.MeasureOff = false;
    m_psu.CommWnd = m_messages->handle();
    ui->Memo1->clear();
}

Tpsucomf::~Tpsucomf()
{
    m_psu.CommWnd = 0;
}

QString Tpsucomf::hostText() const
{
    return ui->hoste->text();
}

void Tpsucomf::setHostText(const QString &text)
{
    ui->hoste->setText(text);
}

QString Tpsucomf::portText() const
{
    return ui->porte->text();
}

void Tpsucomf::setPortText(const QString &text)
{
    ui->porte->setText(text);
}

bool Tpsucomf::autoConnectChecked() const
{
    return ui->autoconnectmn->isChecked();
}

void Tpsucomf::AddLogLine(const QString &text)
{
    QPlainTextEdit *memo = ui->Memo1;
    QTextCursor cursor(memo->document());
    cursor.beginEditBlock();
    if (memo->document()->blockCount() > LogLinesKept && !memo->document()->isEmpty()) {
        cursor.movePosition(QTextCursor::Start);
        cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyMMdd-HHmmss ")) + text;
    line.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    cursor.movePosition(QTextCursor::End);
    if (!memo->document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(line);
    cursor.endEditBlock();
    memo->verticalScrollBar()->setValue(memo->verticalScrollBar()->maximum());
}

void Tpsucomf::shutdownSession()
{
}

void Tpsucomf::WndProc(int msg, qintptr wParam, qintptr /*lParam*/)
{
    if (msg != WM_COMMLINK)
        return;
    switch (wParam) {
    case CL_LOG:
        AddLogLine(m_psu.LogPending);
        m_psu.LogPending.clear();
        break;
    case CL_LOGGING_OFF:
        ui->logingmi->setChecked(false);
        break;
    case CL_FAST_ON:
        ui->fastmodecb->setChecked(true);
        m_psu.PollPeriodMs = 10;
        m_psu.IdleSleepMs = 1;
        break;
    default:
        break;
    }
}
