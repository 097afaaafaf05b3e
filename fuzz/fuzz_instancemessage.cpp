// Datagrams from other processes on the copies' socket: decoded, judged by
// what this copy accepts, and the placement an accepted answer leads to.
// Input: the receiver's state and the sender's ids, then the datagram.

#include "fuzzsupport.h"

#include "shell/instancemessage.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    InstanceInbox inbox;
    inbox.ownPid = in.ConsumeIntegral<quint32>();
    inbox.ownUid = in.ConsumeIntegral<quint32>();
    inbox.instanceWnd = in.ConsumeIntegral<WindowHandle>();
    inbox.frontPanelWnd = in.ConsumeIntegral<WindowHandle>();
    const quint32 senderPid = in.ConsumeIntegral<quint32>();
    const quint32 senderUid = in.ConsumeBool() ? inbox.ownUid : in.ConsumeIntegral<quint32>();
    if (in.ConsumeBool())
        inbox.greeted.insert(senderPid);
    const bool onScreens = in.ConsumeBool();
    if (in.ConsumeBool())
        inbox.leftOnScreens = [onScreens](qint64) { return onScreens; };
    const bool placed = in.ConsumeBool();
    const qint32 maxPeerLeft = in.ConsumeIntegral<qint32>();
    const int width = in.ConsumeIntegral<int>();
    const QByteArray bytes = QByteArray::fromStdString(in.ConsumeRemainingBytesAsString());

    const std::optional<InstanceMessage> m = DecodeInstanceMessage(bytes);
    FUZZ_CHECK(m.has_value() == (bytes.size() == InstanceMessageSize && bytes.startsWith("QVIM")));
    if (!m)
        return 0;
    FUZZ_CHECK(EncodeInstanceMessage(*m) == bytes);

    if (!AcceptInstanceMessage(*m, senderPid, senderUid, inbox))
        return 0;
    FUZZ_CHECK(senderUid == inbox.ownUid && senderPid != 0 && senderPid != inbox.ownPid);
    if (m->msg == WM_INSTANCE) {
        // A hello names a window of its sender, which gets the answer.
        FUZZ_CHECK(m->target == inbox.instanceWnd && HandleProcess(WindowHandle(m->lParam)) == senderPid);
        if (const std::optional<QPoint> to = PlaceOnHello(placed, maxPeerLeft, QPoint(100, 100)))
            FUZZ_CHECK(to->y() == 1);
    } else {
        FUZZ_CHECK(m->msg == WM_FRONTPANEL && m->target == inbox.frontPanelWnd && inbox.greeted.contains(senderPid));
        FUZZ_CHECK(m->lParam >= std::numeric_limits<qint32>::min() && m->lParam <= std::numeric_limits<qint32>::max());
        const ReplyPlacement p = PlaceOnReply(placed, maxPeerLeft, m->lParam, width);
        FUZZ_CHECK(p.maxPeerLeft >= maxPeerLeft && p.maxPeerLeft >= m->lParam);
        FUZZ_CHECK(!placed || !p.move);
    }
    return 0;
}
