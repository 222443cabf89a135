// The splash: the first key or mouse press anywhere hides it and is taken, so the press
// does not reach the window behind; moves and releases leave it; it goes by itself.
#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "gui/main/WndSplash.h"

// The test methods share the splash's static state, so each one must leave it enabled and hidden
// for the next.
class WndSplashTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the first test; the one test that switches the splash off switches it on
    // again itself.
    void initTestCase() { CWndSplash::EnableSplashScreen(true); }
    void cleanup()
    {
        // Runs after each test, so a failed check that leaves its method early does not leave a
        // splash up for the next test.
        CWndSplash::HideSplashScreen();
        // Lets the event loop run briefly, so events still queued from hiding are handled before
        // the next test begins.
        QTest::qWait(10);
    }

    void clickHidesAndIsTaken()
    {
        QPushButton start("Start");
        start.show();
        QVERIFY(QTest::qWaitForWindowExposed(&start));
        QSignalSpy clicked(&start, &QPushButton::clicked);
        CWndSplash::ShowSplashScreen(&start);
        QVERIFY(CWndSplash::IsShown());
        // mouseClick sends a press and a release. The splash takes the press, and a release alone
        // makes no click on the button, hence the count of 0.
        QTest::mouseClick(&start, Qt::LeftButton);
        QVERIFY(!CWndSplash::IsShown());
        QCOMPARE(clicked.count(), 0);
        // The next click is the button's again.
        QTest::mouseClick(&start, Qt::LeftButton);
        QCOMPARE(clicked.count(), 1);
    }

    void keyPressHidesMovesAndReleasesDoNot()
    {
        QPushButton start("Start");
        start.show();
        QVERIFY(QTest::qWaitForWindowExposed(&start));
        CWndSplash::ShowSplashScreen(&start);
        QTest::mouseMove(&start, QPoint(5, 5));
        QTest::keyRelease(&start, Qt::Key_A);
        QVERIFY(CWndSplash::IsShown());
        QTest::keyPress(&start, Qt::Key_A);
        QVERIFY(!CWndSplash::IsShown());
    }

    void goesByItself()
    {
        QPushButton start("Start");
        start.show();
        CWndSplash::ShowSplashScreen(&start);
        QVERIFY(CWndSplash::IsShown());
        // Looks once 500 ms before the end, when the splash must still be up, then allows up to
        // 2000 ms for it to go, which leaves room for a slow machine.
        QTest::qWait(CWndSplash::SHOW_MS - 500);
        QVERIFY(CWndSplash::IsShown());
        QTRY_VERIFY_WITH_TIMEOUT(!CWndSplash::IsShown(), 2000);
    }

    void missingPictureOrDisabledShowsNothing()
    {
        QPushButton start("Start");
        CWndSplash::ShowSplashScreen(&start, ":/pictures/none.svg");
        QVERIFY(!CWndSplash::IsShown());
        CWndSplash::EnableSplashScreen(false);
        CWndSplash::ShowSplashScreen(&start);
        QVERIFY(!CWndSplash::IsShown());
        // The switch is static and outlives this test.
        CWndSplash::EnableSplashScreen(true);
    }
};

QTEST_MAIN(WndSplashTest)
#include "WndSplashTest.moc"
