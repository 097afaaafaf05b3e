#pragma once

#include "shell/messages.h"
#include "shell/windowplacement.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QPoint>
#include <QRect>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

// The messages running copies of the program exchange so that their front
// panels stand side by side, and the rules for what a copy accepts from
// another process. No widget here: the window only moves the front panel.

// "QuilvoDigPSU_msgw_" + three digits: the names the copies are found by.
QString InstanceCaption(int n);
extern const char InstanceTmpCaption[];  // the own name while the greeting searches
constexpr int InstanceHighestNumber = 20;
constexpr int InstanceOwnNumber = 1;

// One message between two copies, as it travels in one datagram.
struct InstanceMessage
{
    WindowHandle target = 0;  // a window of the receiving process
    qint32 msg = 0;
    qint64 wParam = 0;
    qint64 lParam = 0;

    bool operator==(const InstanceMessage &) const = default;
};

// Fixed size and layout, little-endian: magic "QVIM", msg, target, wParam, lParam.
constexpr int InstanceMessageSize = 32;

QByteArray EncodeInstanceMessage(const InstanceMessage &m);

// Empty when the bytes are not exactly one message of the right size and magic.
std::optional<InstanceMessage> DecodeInstanceMessage(QByteArrayView bytes);

// What this copy accepts, and from whom.
struct InstanceInbox
{
    quint32 ownPid = 0;
    quint32 ownUid = 0;
    WindowHandle instanceWnd = 0;   // takes IN_HELLO
    WindowHandle frontPanelWnd = 0; // takes FP_INSTANCE_REPLY
    QSet<quint32> greeted;          // processes this copy greeted: the only ones that may answer
    std::function<bool(qint64 left)> leftOnScreens;  // empty: any 32-bit value
};

// A message from another process is handed on only when it is a hello to the
// instance window naming a window of the sender itself, or an answer to the
// front panel from a greeted copy carrying a position on the screens; the
// sender must run as the same user. Anything else is dropped.
bool AcceptInstanceMessage(const InstanceMessage &m, quint32 senderPid, quint32 senderUid,
                           const InstanceInbox &inbox);

