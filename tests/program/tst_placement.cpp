// Where the built program's window opens: centred on the primary monitor by
// its outer bounds, frame included, under a window manager that tells the
// frame before the window is shown (openbox) and under one that puts it
// round the window only as it maps it (fluxbox).

#include "BlackBox.h"

#include <QTest>

using namespace chromule::test::blackbox;

class TestPlacement : public QObject {
    Q_OBJECT

private slots:
    void opensCentredByItsOuterBounds_data();
    void opensCentredByItsOuterBounds();
};

void TestPlacement::opensCentredByItsOuterBounds_data()
{
    QTest::addColumn<QString>("windowManager");
    QTest::addColumn<QString>("screen");
    QTest::newRow("openbox, 1280x800") << "openbox"
                                       << "1280x800x24";
    QTest::newRow("fluxbox, 1280x800") << "fluxbox"
                                       << "1280x800x24";
    // An odd room on either side: the frame's corner rounds down.
    QTest::newRow("fluxbox, 1023x767") << "fluxbox"
                                       << "1023x767x24";
}

void TestPlacement::opensCentredByItsOuterBounds()
{
    QFETCH(QString, windowManager);
    QFETCH(QString, screen);
    RunningProgram run({screen}, {}, {}, windowManager);
    QVERIFY2(run.Up(), "no managed window titled Chromule appeared");
    const int width = screen.section('x', 0, 0).toInt();
    const int height = screen.section('x', 1, 1).toInt();

    // Where the manager does not tell the frame in advance, the program
    // moves the window once it is framed, and the manager carries the move
    // out when it gets to it.
    std::optional<Box> outer;
    Box client;
    PollUntil([&] {
        outer = OuterBounds(run.C(), run.Root(), run.window);
        client = ClientBox(run.C(), run.Root(), run.window);
        return outer && outer->x == (width - outer->width) / 2 && outer->y == (height - outer->height) / 2;
    });
    QVERIFY(outer.has_value());
    const QString where = QStringLiteral("frame %1x%2+%3+%4 round client %5x%6+%7+%8")
                              .arg(outer->width)
                              .arg(outer->height)
                              .arg(outer->x)
                              .arg(outer->y)
                              .arg(client.width)
                              .arg(client.height)
                              .arg(client.x)
                              .arg(client.y);
    // A real frame, with a title bar, so that centring the client alone
    // would show.
    QVERIFY2(outer->height > client.height && outer->y < client.y, qPrintable(where));
    QVERIFY2(outer->x == (width - outer->width) / 2 && outer->y == (height - outer->height) / 2, qPrintable(where));
    const int closed = run.Close();
    QVERIFY2(closed == 0, qPrintable(QStringLiteral("closed with %1: %2")
                                         .arg(closed)
                                         .arg(QString::fromUtf8(run.program.readAllStandardError()))));
}

QTEST_GUILESS_MAIN(TestPlacement)
#include "tst_placement.moc"
