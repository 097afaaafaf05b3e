#include "frontpanel/tpsufrontpf.h"

#include "shell/guihelpers.h"
#include "shell/helpers.h"
#include "shell/messages.h"
#include "shell/psustate.h"
#include "ui_tpsufrontpf.h"

#include <QApplication>
#include <QCloseEvent>

TPsuFrontpF::TPsuFrontpF(PsuState &psu, const QString &userTitle, QWidget *parent)
    : QMainWindow(parent), m_psu(psu), ui(std::make_unique<Ui::TPsuFrontpF>())
{
    ui->setupUi(this);
    setFixedWidth(489);
    setMinimumHeight(500);
    setMaximumHeight(789);
    m_messages = new MessageWindow([this](int msg, qintptr w, qintptr l) { WndProc(msg, w, l); }, this);
    m_psu.FrontPanelWnd = m_messages->handle();
    if (!userTitle.isEmpty())
        setWindowTitle(windowTitle() + QStringLiteral(" - ") + userTitle);
    UseDotDecimalSeparator();
    Program().PanelCaption = windowTitle();
}

TPsuFrontpF::~TPsuFrontpF()
{
    m_psu.FrontPanelWnd = 0;
}

void TPsuFrontpF::setConnectToText(const QString &text)
{
    ui->psuinfost->setText(text);
}

QString TPsuFrontpF::connectToText() const
{
    return ui->psuinfost->text();
}

void TPsuFrontpF::WndProc(int msg, qintptr /*wParam*/, qintptr /*lParam*/)
{
    if (msg != WM_FRONTPANEL)
        return;
}

void TPsuFrontpF::closeEvent(QCloseEvent *event)
{
    // The front panel is the main window: closing it ends the program.
    event->accept();
    QCoreApplication::exit(0);
}
