#pragma once

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

class MessageWindow;
class PsuState;
class TUDPcl;
class TUDPls;
class Tpsucomf;
namespace Ui { class TDiscoveryF; }

// The discovery window: searches the local network for supplies, lists
// their network settings, switches one to DHCP or gives it a static
// address, and connects the program to one. It drives the UDP threads and
// receives their results as WM_DISCOVERY.
class TDiscoveryF : public QWidget
{
    Q_OBJECT

public:
    TDiscoveryF(PsuState &psu, Tpsucomf *comm, QWidget *parent = nullptr);
    ~TDiscoveryF() override;

    void WndProc(int msg, qintptr wParam, qintptr lParam);
    // Fills the row of the newest answer from LastDatagram.
    void ShowResponse();

    // A search or a configuration change is running.
    bool busy() const { return m_busy; }
    // The program is ending: a running search sends nothing more and ends at
    // once; a running change finishes the interface it is on and stops.
    void abortBusy() { m_aborting = true; }

    void SearchBClick();
    void SetDHCPbClick();
    void SetStaticAddrBClick();
    void connectbClick();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void fitUserData();
    void FormShow();
    void PSUsSGClick(int row, int column);
    void PSUsSGEditingDone(int row, int column);
    void addLog(const QString &line);
    void setStatus(const QString &text);
    void setBusy(const QString &what, qint64 totalMs);
    void setIdle(const QString &result);
    void showProgress();
    // Waits in the event loop; false once the program is ending. A wait the
    // ending program cut short is slept out when `keepTiming` is set.
    bool wait(int ms, bool keepTiming = false);
    // Interface values of the UDP code from the box; only a chosen item counts.
    void chooseInterfaces();
    // The stored answer of the selected row when it is a whole answer of
    // this search from a single supply; otherwise the reason, for the status line.
    std::optional<QByteArray> selectedAnswer(QString &why) const;
    std::optional<QByteArray> accessCode();
    // Where the selected supply's configuration datagrams go out: with all
    // interfaces chosen, only the one its answer came in by. Empty, with the
    // reason in `why`, when there is none.
    QStringList configItems(QString &why) const;
    // Asks whether to connect to an address the answer names but did not come from.
    bool confirmOtherAddress(quint32 address, quint32 sender);

    PsuState &m_psu;
    QPointer<Tpsucomf> m_comm;
    std::unique_ptr<Ui::TDiscoveryF> ui;
    MessageWindow *m_messages = nullptr;
    std::unique_ptr<TUDPls> m_listener;
    std::unique_ptr<TUDPcl> m_client;
    QTimer m_progressTimer;
    QString m_busyWhat;
    qint64 m_busyStart = 0;
    qint64 m_busyTotal = 0;
    bool m_busy = false;
    bool m_aborting = false;
    bool m_searched = false;  // the rows hold the answers of a finished search
    int m_linkState = 2;
};
