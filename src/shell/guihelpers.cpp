#include "shell/guihelpers.h"

#include "shell/helpers.h"
#include "shell/helptexts.h"

#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QTextDocument>

#include <clocale>
#include <cstdio>

bool ShiftDown()
{
    return QApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
}

void UseDotDecimalSeparator()
{
    // Qt applies the user's locale to the C library at start-up; printf-style
    // formatting must keep the point.
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale::c());
}

void InstallAlertBox()
{
    SetAlertBoxHandler([](const QString &text) {
        QMessageBox box(QMessageBox::Warning, Program().PanelCaption, text, QMessageBox::Ok);
        // Alerts carry file names, errors and supply answers.
        box.setTextFormat(Qt::PlainText);
        box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint);
        box.exec();
    });
}

void InstallBell()
{
    SetBellHandler([](int, int) { QApplication::beep(); });
}

void ShowStartupHelp()
{
    const QString text = StartupHelpText();
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
    QMessageBox box(QMessageBox::Question, QString::fromLatin1(ApplicationTitle), text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QString PlainToolTip(const QString &text)
{
    return text.isEmpty() ? text : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

void ShowLabelsAsPlainText(QWidget *root)
{
    for (QLabel *label : root->findChildren<QLabel *>())
        label->setTextFormat(Qt::PlainText);
}
