/*
 * Shows that AlertBox called from a worker opens its box on the main thread and holds up the
 * worker alone. The worker's call leads to a box run by the main event loop, where a timer finds
 * it, notes its state and accepts it, which lets the worker return.
 */
#include "shell/guihelpers.h"
#include "shell/helpers.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QThread>
#include <QTimer>

class TestGuiHelpers : public QObject
{
    Q_OBJECT
private slots:
    void alertBoxFromWorkerShowsOnMainThreadAndOnlyWorkerWaits();
};

void TestGuiHelpers::alertBoxFromWorkerShowsOnMainThreadAndOnlyWorkerWaits()
{
    InstallAlertBox();
    Program().PanelCaption = QStringLiteral("Orvane Controller");
    std::atomic<bool> workerReturned{false};
    QThread *worker = QThread::create([&] {
        AlertBox(QStringLiteral("Error in file operation"));
        workerReturned = true;
    });

    // Runs inside the box's own event loop: the main thread stays live while
    // the box is open, and only the worker waits.
    QMessageBox *box = nullptr;
    int ticksWithBox = 0;
    bool workerWaitedWhileOpen = false;
    QString caption, text;
    bool onTop = false;
    QTimer t;
    connect(&t, &QTimer::timeout, [&] {
        if (!box)
            box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // Three ticks prove that events still run while the box is open. The timer stops before
        // accept, so no later tick uses the closed box.
        if (box && ++ticksWithBox == 3) {
            workerWaitedWhileOpen = !workerReturned;
            caption = box->windowTitle();
            text = box->text();
            onTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            t.stop();
            box->accept();
        }
    });
    t.start(5);
    worker->start();

    // This runs the event loop while waiting; a blocking wait would keep the box from opening.
    QTRY_VERIFY(workerReturned);
    QVERIFY(box);
    QVERIFY(workerWaitedWhileOpen);
    QCOMPARE(ticksWithBox, 3);
    QCOMPARE(caption, QStringLiteral("Orvane Controller"));
    QCOMPARE(text, QStringLiteral("Error in file operation"));
    QVERIFY(onTop);
    QVERIFY(worker->wait(5000));
    delete worker;
}

QTEST_MAIN(TestGuiHelpers)
#include "tst_guihelpers.moc"
