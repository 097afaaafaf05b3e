#pragma once

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>

class BridgeHub;
class BridgeServer;
class LinkQuality;
class MessageWindow;
class PsuState;
class QAction;
class QLabel;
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
        bool reconnect = true;
    };
    Switches switches() const;
    void setSwitches(const Switches &s);
    // "Reconnect automatically after a lost link" (on unless unchecked).
    bool reconnectChecked() const;
    void setReconnectChecked(bool on);

    // "Share the supply with local scripts" and the bridge's port (the
    // configuration file's [Bridge]); turning it on starts the server, and a
    // port that cannot be had is told in the log and the status line.
    bool bridgeEnabled() const;
    quint16 bridgePort() const { return m_bridgePort; }
    void setBridge(bool enabled, quint16 port);
    const BridgeServer *bridgeServer() const { return m_bridge; }

    // The monitoring endpoint ("Offer live figures for monitoring", the
    // [Metrics] keys); tpsucomf_metrics.cpp. Setting them starts or stops it.
    struct MetricsSettings
    {
        bool enabled = false;
        QString address = QStringLiteral("127.0.0.1");
        int port = 9462;
    };
    MetricsSettings metricsSettings() const;
    void setMetricsSettings(const MetricsSettings &s);
    // The port it listens on; 0 while it does not.
    quint16 metricsPort() const;
    // One line for the information page: where it listens, why it does not,
    // or that it is off.
    QString metricsText() const;

    // "Desktop notifications of alarms and a lost link" (the
    // [Notifications] key; on unless unchecked).
    bool notificationsEnabled() const;
    void setNotificationsEnabled(bool on);

    // Sets the front panel's caption; the composition root wires it.
    std::function<void(const QString &)> setPanelCaption;
    // Saves the configuration ("&Save Current config!").
    std::function<void()> saveConfiguration;
    // An identified link was lost; returns whether the run timer was
    // counting (it is stopped now). The composition root wires it to the
    // front panel.
    std::function<bool()> onLinkLost;
    // The lost link is back; sameSupply: the supply identifies itself as the
    // one the link was lost with.
    std::function<void(bool sameSupply)> onLinkRestored;
    // The link's changes an operator away from the panel hears of: the
    // operator connected, an identified link was lost (tried again or not;
    // `error` as the system gave it), the lost link is back.
    enum class LinkChange { Connecting, Lost, LostForGood, Restored };
    std::function<void(LinkChange change, const QString &error)> onLinkChange;

    // Appends a "yymmdd-hhnnss " stamped line; about 70 lines are kept.
    void AddLogLine(const QString &text);

    // True while a session thread runs, including one that is still ending.
    bool sessionRunning() const;

    // Ends a running session and waits (handling messages, bounded) until it
    // has switched the supply off and released the connection. Returns
    // whether every session thread has ended.
    bool shutdownSession(int timeoutMs = 5000);

    // True from a lost link until it is back or the operator disconnects.
    bool reconnecting() const { return m_reconnect.active; }
    // The link's quality since the operator last connected; none before.
    std::shared_ptr<const LinkQuality> linkQuality() const { return m_quality; }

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
    void startSession(const QString &host, int port, bool retry);
    void endLinkThread();
    void sessionEnded(qintptr tag);
    void sessionIdentified(qintptr tag);
    void linkLost();
    void scheduleTry();
    void tryAgain();
    void restoreLink();
    void stopReconnecting();
    void showLinkState(const QString &text);
    void logLinkQuality();
    bool waitForEndedSessions(int timeoutMs);
    void setFastMode(bool on);
    void listComputerAddresses();
    void enablePulses(bool on);
    void clearLog();
    void undoClearLog();
    bool confirmPulses(const QString &what);
    void generatePulses();
    void setPulsating(bool on);
    void saveveryedEnter();
    void limitEditLeft(QLineEdit *edit);
    void checkFieldLeft(QLineEdit *edit);
    void showLimits();
    void applyBridge();
    void showBridgeState();
    void applyMetrics();

    PsuState &m_psu;
    std::unique_ptr<Ui::Tpsucomf> ui;
    MessageWindow *m_messages = nullptr;
    QPointer<TClntTcpTh> LinkThread;
    // Threads asked to stop that have not finished their end sequence yet.
    QList<QPointer<TClntTcpTh>> m_ending;
    QList<QLineEdit *> m_limitEdits;
    // Units of the output check's limits: resistance, power, voltage, current.
    static constexpr const char *LimitUnits[] = {"Ω", "W", "V", "A"};

    // Where the operator's connect went; the tries after a lost link go there too.
    QString m_sessionHost;
    int m_sessionPort = 0;
    std::shared_ptr<LinkQuality> m_quality;
    bool m_qualityDue = false; // identified since the connect; logged when the session ends
    struct Reconnect
    {
        bool active = false;
        int tries = 0;
        qint64 lostTick = 0;
        QString error;
        QString idn;               // the supply the link was lost with
        bool runTimerStopped = false;
    } m_reconnect;
    QTimer m_retryTimer;
    QLabel *m_linkStateLabel = nullptr;
    QAction *m_undoClearLog = nullptr;
    QLabel *m_adjustmentHint = nullptr;
    QString m_clearedLog; // what the last wipe took, until undone

    std::shared_ptr<BridgeHub> m_bridgeHub;
    BridgeServer *m_bridge = nullptr;
    QAction *m_bridgeAction = nullptr;
    QAction *m_notifyAction = nullptr;
    QLabel *m_bridgeLabel = nullptr;
    quint16 m_bridgePort = 5025;

    class Monitoring;  // a child object; it ends the endpoint's thread as it goes
    Monitoring *m_monitoring = nullptr;
};
