#pragma once

#include <QMainWindow>
#include <memory>

class MessageWindow;
class PsuState;
namespace Ui { class Tpsucomf; }

// The communication window: starts and stops sessions, offers a command
// console with a time-stamped log and holds the session settings. It is the
// receiver of WM_COMMLINK. Closing it only hides it (a closed Qt window
// that is not deleted on close is merely hidden).
class Tpsucomf : public QMainWindow
{
public:
    explicit Tpsucomf(PsuState &psu, QWidget *parent = nullptr);
    ~Tpsucomf() override;

    QString hostText() const;
    void setHostText(const QString &text);
    QString portText() const;
    void setPortText(const QString &text);
    bool autoConnectChecked() const;

    // Appends a "yymmdd-hhnnss " stamped line; about 70 lines are kept.
    void AddLogLine(const QString &text);

    // Ends a running session and waits (handling messages, bounded) until it
    // has switched the supply off and released the connection.
    void shutdownSession();

    void WndProc(int msg, qintptr wParam, qintptr lParam);

private:
    PsuState &m_psu;
    std::unique_ptr<Ui::Tpsucomf> ui;
    MessageWindow *m_messages = nullptr;
};
