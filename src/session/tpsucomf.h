#pragma once

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>

class MessageWindow;
class PsuState;
class QLineEdit;
class TClntTcpTh;
namespace Ui { class Tpsucomf; }

// The communication window: starts and stops sessions, offers a command
// console with a time-stamped log and holds the session settings. It is the
// receiver of WM_COMMLINK. Closing it only hides it (a closed Qt window that
// is not deleted on close is merely hidden), so sessions and their log go on.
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
    // "Restart program at &End": the U/I curve starts again at its end.
    bool restartAtEndChecked() const;
    // The check marks the configuration file keeps; setting one runs no
    // handler (fast mode itself comes with CL_FAST_ON).
    struct Switches
    {
        bool restartAtEnd = false;
        bool fastMode = false;
        bool currentFilter = false;
        bool autoConnect = false;
    };
    Switches switches() const;
    void setSwitches(const Switches &s);

    // Sets the front panel's caption; the composition root wires it.
    std::function<void(const QString &)> setPanelCaption;
    // Saves the configuration ("&Save Current config!").
    std::function<void()> saveConfiguration;

    // Appends a "yymmdd-hhnnss " stamped line; about 70 lines are kept.
    void AddLogLine(const QString &text);

    // True while a session thread runs, including one that is still ending.
    bool sessionRunning() const;

    // Ends a running session and waits (handling messages, bounded) until it
    // has switched the supply off and released the connection. Returns
    // whether every session thread has ended.
    bool shutdownSession(int timeoutMs = 5000);

    void WndProc(int msg, qintptr wParam, qintptr lParam);

    // Event handlers, named after their controls.
    void connectbClick();
    void disconnectbClick();
    void sendbClick();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Connect();
    void Disconnect();
    bool waitForEndedSessions(int timeoutMs);
    void setFastMode(bool on);
    void listComputerAddresses();
    void saveveryedEnter();
    void limitEditLeft(QLineEdit *edit);
    void showLimits();

    PsuState &m_psu;
    std::unique_ptr<Ui::Tpsucomf> ui;
    MessageWindow *m_messages = nullptr;
    QPointer<TClntTcpTh> LinkThread;
    // Threads asked to stop that have not finished their end sequence yet.
    QList<QPointer<TClntTcpTh>> m_ending;
    QList<QLineEdit *> m_limitEdits;
};
