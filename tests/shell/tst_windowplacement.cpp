// Where the windows the front panel opens go: inside the available area of
// the panel's screen, beside the panel where there is room.
#include "shell/windowplacement.h"

#include <QTest>

// PlaceBeside is tested on whole window rectangles, PlaceClientBeside on client areas with a frame
// around them. The table fixes exact results for chosen cases; the sweep works out no expected
// rectangle and checks only rules that must hold for every combination it tries.
class TestWindowPlacement : public QObject
{
    Q_OBJECT
private slots:
    void besideThePanel_data();
    void besideThePanel();
    void insideTheAreaWhateverTheSizes();
    void clientGeometryKeepsTheFrameInside();
};

void TestWindowPlacement::besideThePanel_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("panel");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QRect>("expected");

    const QRect wide(0, 0, 1920, 1050);   // a task bar below
    const QRect look(0, 0, 1400, 900);
    const QRect small(0, 0, 1024, 768);
    const QSize comm(657, 600);
    const QSize discovery(844, 630);

    // The panel takes columns 20 to 510, so the window starts at 20 + 491 = 511 with no gap, at
    // the panel's own top.
    QTest::newRow("right of the panel") << wide << QRect(20, 1, 491, 700) << comm << QRect(511, 1, 657, 600);
    // The exact limit: 252 + 491 = 743, and 743 + 657 = 1400 uses up the area's width.
    QTest::newRow("right, just fits") << look << QRect(252, 1, 491, 700) << comm << QRect(743, 1, 657, 600);
    // No column is free on the right, so the window ends where the panel begins: 909 - 657 = 252.
    QTest::newRow("panel at the right edge: left of it")
        << look << QRect(909, 1, 491, 700) << comm << QRect(252, 1, 657, 600);
    QTest::newRow("panel partly past the right edge: left of it")
        << look << QRect(1300, 100, 491, 700) << comm << QRect(643, 100, 657, 600);
    QTest::newRow("panel partly past the left edge: right of it")
        << look << QRect(-100, 1, 491, 700) << comm << QRect(391, 1, 657, 600);
    // The panel ends at -600 + 491 = -109; a window starting there would stick out, so x is raised
    // to 0.
    QTest::newRow("panel off the area to the left: at the area's edge")
        << look << QRect(-600, 1, 491, 700) << comm << QRect(0, 1, 657, 600);
    // 20 columns are free on the left and 1024 - 511 = 513 on the right, both short of 657. The
    // window goes against the right edge, 1024 - 657 = 367, and covers part of the panel.
    QTest::newRow("1024x768, no room either side: over the panel, at the wider side")
        << small << QRect(20, 1, 491, 700) << comm << QRect(367, 1, 657, 600);
    QTest::newRow("1024x768, panel at the right edge: over it from the left")
        << small << QRect(533, 1, 491, 700) << comm << QRect(0, 1, 657, 600);
    QTest::newRow("1024x768, discovery window")
        << small << QRect(20, 1, 491, 700) << discovery << QRect(180, 1, 844, 630);
    // With the height cut to 768 only y = 0 fits, so the panel's top of 1 is not kept.
    QTest::newRow("taller than the area: shrinks to it")
        << small << QRect(20, 1, 491, 700) << QSize(500, 900) << QRect(511, 0, 500, 768);
    QTest::newRow("wider than the area: shrinks to it")
        << small << QRect(20, 1, 491, 700) << QSize(1100, 300) << QRect(0, 1, 1024, 300);
    // 500 + 600 would pass 900, so y becomes 900 - 600 = 300.
    QTest::newRow("panel low on the screen: raised to end at the bottom")
        << look << QRect(20, 500, 491, 700) << comm << QRect(511, 300, 657, 600);
    QTest::newRow("panel above the area's top (a top bar): below it")
        << QRect(0, 28, 1400, 872) << QRect(20, 0, 491, 700) << comm << QRect(511, 28, 657, 600);
    QTest::newRow("second screen to the right")
        << QRect(1920, 0, 1280, 1024) << QRect(1940, 1, 491, 700) << comm << QRect(2431, 1, 657, 600);
    QTest::newRow("second screen to the right, panel at its right edge")
        << QRect(1920, 0, 1280, 1024) << QRect(2709, 1, 491, 700) << comm << QRect(2052, 1, 657, 600);
    QTest::newRow("screen left of the primary (negative coordinates)")
        << QRect(-1280, 0, 1280, 1024) << QRect(-1260, 1, 491, 700) << comm << QRect(-769, 1, 657, 600);
}

void TestWindowPlacement::besideThePanel()
{
    QFETCH(QRect, available);
    QFETCH(QRect, panel);
    QFETCH(QSize, window);
    QFETCH(QRect, expected);
    const QRect placed = PlaceBeside(panel, window, available);
    QCOMPARE(placed, expected);
    // Also catches a table row whose expected rectangle itself leaves the area.
    QVERIFY(available.contains(placed));
}

// Every panel position across and beyond the screen, every window size up to
// larger than the screen: the window is inside the area, and beside the
// panel (not over it) whenever one side has the room.
void TestWindowPlacement::insideTheAreaWhateverTheSizes()
{
    const QRect areas[] = {QRect(0, 0, 1024, 768), QRect(0, 30, 1400, 870), QRect(1920, 0, 1280, 1024)};
    for (const QRect &area : areas) {
        // The panel is 491 wide, so the sweep starts with it wholly left of the area and ends with
        // it wholly past the right edge.
        for (int px = area.left() - 600; px <= area.right() + 100; px += 37) {
            for (int py : {area.top() - 50, area.top(), area.top() + 400}) {
                const QRect panel(px, py, 491, 700);
                for (const QSize window : {QSize(300, 200), QSize(657, 600), QSize(844, 900), QSize(2000, 2000)}) {
                    const QRect placed = PlaceBeside(panel, window, area);
                    const QString what = QStringLiteral("area %1,%2 %3x%4 panel %5,%6 window %7x%8")
                                             .arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height())
                                             .arg(px).arg(py).arg(window.width()).arg(window.height());
                    QVERIFY2(area.contains(placed), qPrintable(what));
                    QVERIFY2(placed.width() == qMin(window.width(), area.width()), qPrintable(what));
                    QVERIFY2(placed.height() == qMin(window.height(), area.height()), qPrintable(what));
                    // Counts free columns on either side; the inclusive right edges cancel out. In
                    // an area of columns 0 to 1023, a panel at 20 has right() 510 and leaves 513:
                    // room for 300, not for 657.
                    const bool room = area.right() - panel.right() >= placed.width()
                        || panel.left() - area.left() >= placed.width();
                    if (room)
                        QVERIFY2(!placed.intersects(panel), qPrintable(what));
                }
            }
        }
    }
}

// A window not shown yet has no frame: the panel's decorations are added to
// its size, and its client area leaves room for them inside the screen.
void TestWindowPlacement::clientGeometryKeepsTheFrameInside()
{
    const QMargins frame(1, 24, 1, 1);
    const QRect available(0, 0, 1024, 768);
    const QRect panel(20, 1, 491, 725);
    // With its frame the window is 502 by 925, cut to 768 high and placed at 511, 0. Taking the
    // frame off again gives 512, 24 and a height of 768 - 25 = 743.
    QCOMPARE(PlaceClientBeside(panel, QSize(500, 900), frame, available), QRect(512, 24, 500, 743));
    QCOMPARE(PlaceClientBeside(panel, QSize(400, 300), frame, available), QRect(512, 25, 400, 300));
    QVERIFY(available.contains(PlaceClientBeside(panel, QSize(655, 580), frame, available).marginsAdded(frame)));
}

QTEST_APPLESS_MAIN(TestWindowPlacement)
#include "tst_windowplacement.moc"
