// The self-closing box: its countdown in the caption, the answer it gives itself, a box
// that waits at 0, and a box asked for from another thread.
#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <thread>

#include "gui/base/GuiHooks.h"
#include "gui/base/MessageBoxDelay.h"

namespace {

// Collects the captions of the open modal box every 100 ms while it lives.
class CaptionWatcher : public QObject {
public:
    // The timer fires in the event loop that the modal box runs, so the watcher works even while
    // the test itself is blocked in the call that shows the box.
    CaptionWatcher()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                // Only a change is added. A caption that stays for a second is seen about ten
                // times but gives one entry.
                if (Captions.isEmpty() || Captions.last() != box->windowTitle())
                    Captions.append(box->windowTitle());
                Box = box;
            }
        });
        m_timer.start(100);
    }
    QStringList Captions;
    QPointer<QWidget> Box;

private:
    QTimer m_timer;
};

} // namespace

class MessageBoxDelayTest : public QObject {
    Q_OBJECT
private slots:
    void countsDownAndAnswers()
    {
        CMessageBoxDelay box;
        QStringList captions;
        // Connected before Show() so that the opening caption is caught as well: a count of 2
        // gives (2), (1) and (0), and then the box answers itself.
        connect(&box, &QWidget::windowTitleChanged, this,
                [&](const QString& title) { captions.append(title); });
        const int answer = box.Show("Engine text", "Title", 2, true, BOX_OK);
        QCOMPARE(answer, BOX_ANSWER_OK);
        QCOMPARE(captions, (QStringList{"Title (2)", "Title (1)", "Title (0)"}));
    }

    // Where the box has a Yes button the answer it gives itself is Yes, otherwise OK. It is never
    // No or Cancel here.
    void answersYesBeforeOk_data()
    {
        QTest::addColumn<int>("flags");
        QTest::addColumn<int>("answer");
        QTest::newRow("yes/no") << BOX_YES_NO << BOX_ANSWER_YES;
        QTest::newRow("ok/cancel") << BOX_OK_CANCEL << BOX_ANSWER_OK;
        QTest::newRow("ok") << BOX_OK << BOX_ANSWER_OK;
    }
    void answersYesBeforeOk()
    {
        QFETCH(int, flags);
        QFETCH(int, answer);
        // A box of 0 seconds opens at 0 and answers one second later.
        CaptionWatcher watcher;
        // The function makes its own box and returns only when that box is closed, so the test
        // cannot reach it directly and reads the caption through the watcher.
        QCOMPARE(MessageBoxDelay(nullptr, "Text", "Caption", flags, 0), answer);
        QCOMPARE(watcher.Captions, QStringList{"Caption (0)"});
    }

    void withoutAutoAnswerWaitsAtZero()
    {
        CMessageBoxDelay box;
        bool stillOpen = false;
        QString caption;
        // The count reaches 0 after one second and an automatic answer would follow a second
        // later. At 2.5 seconds an open box therefore shows that it really waits. The click is
        // what ends Show(), and without it the test would hang.
        QTimer::singleShot(2500, &box, [&] {
            stillOpen = box.isVisible();
            caption = box.windowTitle();
            box.button(QMessageBox::Cancel)->click();
        });
        QCOMPARE(box.Show("Text", "Wait", 1, false, BOX_OK_CANCEL), BOX_ANSWER_CANCEL);
        QVERIFY(stillOpen);
        QCOMPARE(caption, QString("Wait (0)"));
    }

    void negativeCountNeverCountsDown()
    {
        CMessageBoxDelay box;
        QString caption;
        // 1.6 seconds is longer than one step of the countdown, so an unchanged -3 shows that no
        // step was taken. The automatic answer is switched on, yet the OK comes from the click.
        QTimer::singleShot(1600, &box, [&] {
            caption = box.windowTitle();
            box.button(QMessageBox::Ok)->click();
        });
        QCOMPARE(box.Show("Text", "Odd", -3, true, BOX_OK), BOX_ANSWER_OK);
        QCOMPARE(caption, QString("Odd (-3)"));
        QCOMPARE(box.SecondsLeft(), -3);
    }

    void fromAnotherThreadShowsOnTheGuiThreadAndBlocks()
    {
        // These two are written by the calling thread and read here, so they are atomic. The plain
        // flags below are touched on the GUI thread only.
        std::atomic<bool> returned{false};
        std::atomic<int> answer{0};
        bool shownOnGuiThread = false;
        bool callerWaitedWhileOpen = false;
        QTimer probe;
        connect(&probe, &QTimer::timeout, this, [&] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                shownOnGuiThread = box->thread() == QThread::currentThread() &&
                                   QThread::currentThread() == qApp->thread();
                callerWaitedWhileOpen = !returned.load();
            }
        });
        probe.start(50);
        std::thread caller([&] {
            answer = MessageBoxDelay(nullptr, "From the event thread", "Engine", BOX_YES_NO, 1);
            // Set after the answer is stored, so whoever sees it true also finds the answer in
            // place.
            returned = true;
        });
        // The GUI thread has to keep handling events here, because the box opens on it. Joining
        // first would leave both threads waiting for each other.
        QVERIFY(QTest::qWaitFor([&] { return returned.load(); }, 10000));
        caller.join();
        QVERIFY(shownOnGuiThread);
        QVERIFY(callerWaitedWhileOpen);
        // Nobody clicks a button: the count of 1 runs out and the yes/no box answers itself.
        QCOMPARE(answer.load(), BOX_ANSWER_YES);
    }
};

QTEST_MAIN(MessageBoxDelayTest)
#include "MessageBoxDelayTest.moc"
