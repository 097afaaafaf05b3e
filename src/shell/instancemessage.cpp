/*
 * Builds and checks the 32-byte datagrams that copies exchange. Encoding and decoding mirror each
 * other at fixed offsets, so both must change together. Decoding proves only the form;
 * AcceptInstanceMessage() then decides by sender, target and content whether the message may reach
 * a window, using a process id and user id that come from the caller, not from the datagram.
 */
#include "shell/instancemessage.h"

#include "shell/helpers.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>

const char InstanceTmpCaption[] = "QuilvoDigPSU_msgw_tmp";

namespace {
constexpr char Magic[4] = {'Q', 'V', 'I', 'M'};
}

// The number is narrowed to eight bits, so 256 would give the same name as 0.
QString InstanceCaption(int n)
{
    return QStringLiteral("QuilvoDigPSU_msgw_") + ByteToDec3(quint8(n));
}

QByteArray EncodeInstanceMessage(const InstanceMessage &m)
{
    // msg follows the 4-byte magic so that the three 64-bit fields start at 8, 16 and 24, which
    // fills the 32 bytes exactly.
    QByteArray out(InstanceMessageSize, '\0');
    char *p = out.data();
    std::memcpy(p, Magic, 4);
    qToLittleEndian<qint32>(m.msg, p + 4);
    qToLittleEndian<quint64>(m.target, p + 8);
    qToLittleEndian<qint64>(m.wParam, p + 16);
    qToLittleEndian<qint64>(m.lParam, p + 24);
    return out;
}

std::optional<InstanceMessage> DecodeInstanceMessage(QByteArrayView bytes)
{
    if (bytes.size() != InstanceMessageSize || std::memcmp(bytes.data(), Magic, 4) != 0)
        return std::nullopt;
    const char *p = bytes.data();
    InstanceMessage m;
    m.msg = qFromLittleEndian<qint32>(p + 4);
    m.target = qFromLittleEndian<quint64>(p + 8);
    m.wParam = qFromLittleEndian<qint64>(p + 16);
    m.lParam = qFromLittleEndian<qint64>(p + 24);
    return m;
}

bool AcceptInstanceMessage(const InstanceMessage &m, quint32 senderPid, quint32 senderUid,
                           const InstanceInbox &inbox)
{
    // Inbox windows not yet set are 0, so refusing target 0 here keeps a message from matching
    // them.
    if (senderUid != inbox.ownUid || senderPid == 0 || senderPid == inbox.ownPid || m.target == 0)
        return false;
    if (m.msg == WM_INSTANCE && m.wParam == IN_HELLO) {
        // The answer goes to the handle in the hello, so it must name a
        // window of the process that sent it, never a third one.
        const WindowHandle replyTo = WindowHandle(m.lParam);
        return m.target == inbox.instanceWnd && (replyTo & 0xffffffffu) != 0
               && HandleProcess(replyTo) == senderPid;
    }
    if (m.msg == WM_FRONTPANEL && m.wParam == FP_INSTANCE_REPLY) {
        if (m.target != inbox.frontPanelWnd || !inbox.greeted.contains(senderPid))
            return false;
        // Tested on the full 64 bits, because 4294967296 would turn into 0 if narrowed to 32
        // first.
        if (m.lParam < std::numeric_limits<qint32>::min() || m.lParam > std::numeric_limits<qint32>::max())
            return false;
        return !inbox.leftOnScreens || inbox.leftOnScreens(m.lParam);
    }
    return false;
}

