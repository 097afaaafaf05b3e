#pragma once

#include <QtGlobal>
#include <QObject>
#include <functional>

// Window messages: numbered messages posted or sent to window handles.
// Threads and windows talk only through these and the shared device state.

constexpr int WM_USER = 0x0400;
constexpr int WM_DISCOVERY = WM_USER + 3;   // 1027
constexpr int WM_FRONTPANEL = WM_USER + 5;  // 1029
constexpr int WM_COMMLINK = WM_USER + 7;    // 1031
constexpr int WM_INSTANCE = WM_USER + 9;    // 1033

// WM_FRONTPANEL codes
constexpr int FP_CYCLE = 0;
constexpr int FP_CONNECT = 1;
constexpr int FP_DISCONNECT = 2;
constexpr int FP_DISCOVERY_CONNECT = 50;
constexpr int FP_IDENTIFIED = 101;
constexpr int FP_MEASURED = 102;
constexpr int FP_PSU_ERROR = 103;
constexpr int FP_SEQ_STATE = 110;
constexpr int FP_SEQ_STEP = 111;
constexpr int FP_PROGRAMS = 112;
constexpr int FP_SETPOINTS = 113;          // the supply's set-points after a script's line
constexpr int FP_CHECK_START = 121;
constexpr int FP_CHECK_OK = 122;
constexpr int FP_CHECK_FAIL = 123;
constexpr int FP_CHECK_HIDE = 124;
constexpr int FP_CHECK_HOLD_LAST = 125;   // 125..129: "Output OK" countdown
constexpr int FP_CHECK_HOLD = 129;
constexpr int FP_INSTANCE_REPLY = 1024;
constexpr int FP_STARTUP = 2048;

// WM_COMMLINK codes
constexpr int CL_MEASURE = 0;
constexpr int CL_CONNECT = 1;
constexpr int CL_LOGGING_OFF = 2;
constexpr int CL_DISCONNECT = 3;
constexpr int CL_FAST_ON = 5;
constexpr int CL_FAST_TOGGLE = 40;
constexpr int CL_RESET_SECONDS = 50;
constexpr int CL_APPLY_OUTPUT = 101;
constexpr int CL_USER_OUTPUTS = 102;
constexpr int CL_RESEND = 103;
constexpr int CL_SELECT_PROGRAM = 107;
constexpr int CL_SEQUENCER = 108;
constexpr int CL_OUTPUT = 109;
constexpr int CL_TRIGGER = 111;
constexpr int CL_OUTPUT_CHECK = 120;
constexpr int CL_DATE_ENABLE = 124;
constexpr int CL_READ_CLOCK = 125;
constexpr int CL_SET_CLOCK = 126;
constexpr int CL_CHECK_OK_ECHO = 130;
constexpr int CL_LOG = 201;

// WM_DISCOVERY codes
constexpr int DS_LINK_STATE = 40;
constexpr int DS_STATUS = 210;
constexpr int DS_RESPONSE_COUNT = 211;
constexpr int DS_CLIENT_STOPPED = 212;
constexpr int DS_DATAGRAM = 216;
constexpr int DS_HEXDUMP = 217;

// WM_INSTANCE codes
constexpr int IN_HELLO = 1024;

// A window handle: the owning process id in the high 32 bits and a number
// unique within that process in the low 32 bits, so a handle carried in a
// message parameter can also name a window of another running copy.
// 0 is no window.
using WindowHandle = quint64;

quint32 HandleProcess(WindowHandle h);
bool IsLocalHandle(WindowHandle h);

using MessageHandler = std::function<void(int msg, qintptr wParam, qintptr lParam)>;

// The message receiver of one window. It lives on the main thread, has a
// handle from creation to destruction, and hands each message to the window's
// handler on the main thread.
class MessageWindow : public QObject
{
public:
    explicit MessageWindow(MessageHandler handler, QObject *parent = nullptr);
    ~MessageWindow() override;

    WindowHandle handle() const { return m_handle; }
    void dispatch(int msg, qintptr wParam, qintptr lParam);

protected:
    bool event(QEvent *e) override;

private:
    MessageHandler m_handler;
    WindowHandle m_handle = 0;
};

// Queued, in posting order, from any thread. A handle of 0, or of a window
// that no longer exists, goes nowhere.
void PostMessage(WindowHandle h, int msg, qintptr wParam, qintptr lParam);

// Waits until the receiver has handled the message: a direct call on the main
// thread; from another thread the handler runs on the main thread while the
// caller waits.
void SendMessage(WindowHandle h, int msg, qintptr wParam, qintptr lParam);

// Runs fn on the main thread and waits for it (directly when already there).
// A waiting worker gives up when `abandon` turns true before fn has started,
// or when the application is going away; returns whether fn ran.
bool RunOnMainThread(const std::function<void()> &fn, const std::function<bool()> &abandon = {});

// Messages to handles of other processes go through this hook (the instance
// exchange installs it); without it they go nowhere.
using RemotePoster = std::function<void(WindowHandle, int msg, qintptr wParam, qintptr lParam)>;
void SetRemotePoster(RemotePoster poster);

// Observes every message a window handles, for tests and diagnostics.
using MessageTrace = std::function<void(WindowHandle, int msg, qintptr wParam, qintptr lParam)>;
void SetMessageTrace(MessageTrace trace);
