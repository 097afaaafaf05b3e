#pragma once

#include <QMainWindow>
#include <memory>

class MessageWindow;
class PsuState;
namespace Ui { class TPsuFrontpF; }

// The front panel: the main window; closing it ends the program. It receives
// WM_FRONTPANEL.
class TPsuFrontpF : public QMainWindow
{
public:
    TPsuFrontpF(PsuState &psu, const QString &userTitle, QWidget *parent = nullptr);
    ~TPsuFrontpF() override;

    void setConnectToText(const QString &text);
    QString connectToText() const;

    void WndProc(int msg, qintptr wParam, qintptr lParam);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    PsuState &m_psu;
    std::unique_ptr<Ui::TPsuFrontpF> ui;
    MessageWindow *m_messages = nullptr;
};
