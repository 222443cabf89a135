// Controls placed by position follow a resize of their dialog by their anchor flags.
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include "gui/base/ControlId.h"
#include "gui/base/DialogAnchor.h"

class DialogAnchorTest : public QObject {
    Q_OBJECT
private slots:
    void movesByFlags_data()
    {
        QTest::addColumn<int>("flags");
        QTest::addColumn<QSize>("newSize");
        QTest::addColumn<QRect>("expected");
        // The control starts at (100, 50) sized 40 x 20 in a 400 x 300 dialog.
        QTest::newRow("left top stays")
            << int(ANCHOR_LEFT | ANCHOR_TOP) << QSize(500, 350) << QRect(100, 50, 40, 20);
        QTest::newRow("all four stretch")
            << int(ANCHOR_LEFT | ANCHOR_TOP | ANCHOR_RIGHT | ANCHOR_BOTTOM) << QSize(500, 350)
            << QRect(100, 50, 140, 70);
        QTest::newRow("right bottom move")
            << int(ANCHOR_RIGHT | ANCHOR_BOTTOM) << QSize(500, 350) << QRect(200, 100, 40, 20);
        QTest::newRow("none keeps centred") << 0 << QSize(500, 350) << QRect(150, 75, 40, 20);
        // 399 / 2 - 400 / 2 = 199 - 200 = -1 and 301 / 2 - 300 / 2 = 0: each half truncates.
        QTest::newRow("odd shrink truncates") << 0 << QSize(399, 301) << QRect(99, 50, 40, 20);
        QTest::newRow("pin right ends at the edge")
            << int(ANCHOR_LEFT | ANCHOR_TOP | ANCHOR_PIN_RIGHT) << QSize(500, 350)
            << QRect(100, 50, 400, 20);
        // Centred vertically first (down by 10), then the bottom pinned to the edge.
        QTest::newRow("pin bottom after a move")
            << int(ANCHOR_RIGHT | ANCHOR_PIN_BOTTOM) << QSize(450, 320) << QRect(150, 60, 40, 260);
    }
    void movesByFlags()
    {
        QFETCH(int, flags);
        QFETCH(QSize, newSize);
        QFETCH(QRect, expected);
        QWidget dialog;
        dialog.resize(400, 300);
        auto* control = new QPushButton(&dialog);
        SetControlId(control, 1200);
        control->setGeometry(100, 50, 40, 20);
        DialogAnchor anchor;
        QCOMPARE(anchor.Attach(&dialog), 1);
        QCOMPARE(anchor.AddControl(1200, flags), 1);
        dialog.resize(newSize);
        QCOMPARE(anchor.Resize(), 1);
        QCOMPARE(control->geometry(), expected);
    }

    void pinnedEdgeHoldsAfterEveryResize()
    {
        QWidget dialog;
        dialog.resize(400, 300);
        auto* control = new QWidget(&dialog);
        control->setGeometry(10, 10, 50, 20);
        DialogAnchor anchor;
        anchor.Attach(&dialog);
        anchor.AddWindow(control, ANCHOR_RIGHT | ANCHOR_PIN_RIGHT);
        for (int width : {450, 380, 601, 333}) {
            dialog.resize(width, 300);
            anchor.Resize();
            QCOMPARE(control->geometry().left() + control->geometry().width(), width);
        }
    }

    void nothingWithoutWindow()
    {
        DialogAnchor anchor;
        QCOMPARE(anchor.Resize(), 0);
        QWidget dialog;
        anchor.Attach(&dialog);
        auto* gone = new QWidget(&dialog);
        QPointer<QWidget> guard(gone);
        delete gone;
        QCOMPARE(anchor.AddWindow(guard.data(), ANCHOR_LEFT), 0);
        QCOMPARE(anchor.AddControl(4711, ANCHOR_LEFT), 0);
        QVERIFY(anchor.Windows().empty());
    }

    void deletedControlIsSkipped()
    {
        QWidget dialog;
        dialog.resize(200, 100);
        auto* first = new QWidget(&dialog);
        auto* second = new QWidget(&dialog);
        second->setGeometry(10, 10, 10, 10);
        DialogAnchor anchor;
        anchor.Attach(&dialog);
        anchor.AddWindow(first, ANCHOR_RIGHT);
        anchor.AddWindow(second, ANCHOR_RIGHT);
        delete first;
        dialog.resize(250, 100);
        QCOMPARE(anchor.Resize(), 1);
        QCOMPARE(second->geometry().left(), 60);
    }
};

QTEST_MAIN(DialogAnchorTest)
#include "DialogAnchorTest.moc"
