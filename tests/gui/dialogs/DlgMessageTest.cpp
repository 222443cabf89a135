// The send-message dialog: the text is held to 300 characters with the caret at the end, OK
// sends only a filled-in message to a valid receiver, and the real sender hands smbclient
// the receiver as arguments and the text on its standard input.
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include "gui/GuiFixture.h"
#include "gui/base/ControlId.h"
#include "gui/base/PopupSender.h"
#include "gui/dialogs/DlgMessage.h"

class DlgMessageTest : public GuiHomeTest {
    Q_OBJECT
private slots:
    // length is both the expected text length and the expected caret position.
    void textIsHeldTo300Characters_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("length");
        QTest::newRow("typing the 301st") << QString(300, 'a') << "b" << 300;
        QTest::newRow("typing within the limit") << QString(10, 'a') << "bc" << 12;
        // 1000 characters arrive in a single change, so the limit has to cut the surplus and not
        // merely refuse one key.
        QTest::newRow("a paste far over") << QString() << QString(1000, 'x') << 300;
    }
    void textIsHeldTo300Characters()
    {
        QFETCH(QString, before);
        QFETCH(QString, typed);
        QFETCH(int, length);
        CDlgMessage dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* edit = qobject_cast<QPlainTextEdit*>(FindControl(&dialog, 1200));
        QVERIFY(edit);
        edit->setPlainText(before);
        // setPlainText() leaves the caret at the start; without this move the new text would go in
        // front of the old.
        edit->moveCursor(QTextCursor::End);
        // One or two characters are sent as key presses, longer texts as one insertion, which is
        // how a paste arrives.
        if (typed.size() == 1 || typed.size() == 2)
            QTest::keyClicks(edit, typed);
        else
            edit->insertPlainText(typed);
        QCOMPARE(edit->toPlainText().size(), length);
        // Replacing the whole text to shorten it would put the caret back to 0, and the next key
        // would land at the front. For the 301st character the caret must be at 300.
        QCOMPARE(edit->textCursor().position(), length);
    }

    void okSendsOnlyAFilledInMessage_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("popups");
        QTest::addColumn<int>("boxes");
        QTest::addColumn<bool>("closed");
        QTest::newRow("address and text") << "10.0.0.7"
                                          << "Lunch!" << 1 << 0 << true;
        QTest::newRow("computer name") << "OFFICE-PC7"
                                       << "Hi" << 1 << 0 << true;
        // With an empty address or an empty text, OK closes the dialog without sending and without
        // a message.
        QTest::newRow("empty address") << ""
                                       << "Hi" << 0 << 0 << true;
        QTest::newRow("empty text") << "10.0.0.7"
                                    << "" << 0 << 0 << true;
        // A receiver that is filled in but not valid gives one box and leaves the dialog open, so
        // the entry can be corrected.
        QTest::newRow("option-like name") << "-x;rm"
                                          << "Hi" << 0 << 1 << false;
        QTest::newRow("name too long") << "ABCDEFGHIJKLMNOP"
                                       << "Hi" << 0 << 1 << false;
    }
    void okSendsOnlyAFilledInMessage()
    {
        QFETCH(QString, address);
        QFETCH(QString, text);
        QFETCH(int, popups);
        QFETCH(int, boxes);
        QFETCH(bool, closed);
        RecordingHooks hooks;
        CDlgMessage dialog;
        // Fills in the receiver in place of typing; the popup is later expected to carry exactly
        // this text.
        dialog.SetClientAddress(address);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        qobject_cast<QPlainTextEdit*>(FindControl(&dialog, 1200))->setPlainText(text);
        dialog.accept();
        QCOMPARE(int(hooks.Popups.size()), popups);
        if (popups) {
            QCOMPARE(hooks.Popups[0].Receiver, address);
            QCOMPARE(hooks.Popups[0].Text, text);
        }
        QCOMPARE(int(hooks.Boxes.size()), boxes);
        QCOMPARE(!dialog.isVisible(), closed);
    }

    // arguments is meaningful only for valid receivers; the refused rows carry an empty list that
    // is not compared.
    void receivers_data()
    {
        QTest::addColumn<QString>("receiver");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QStringList>("arguments");
        // An address appears twice, after -M as the receiver and after -I as the address to
        // connect to. A name gets only -M.
        QTest::newRow("address") << "192.168.5.20" << true
                                 << QStringList{"-N", "-M", "192.168.5.20", "-I", "192.168.5.20"};
        QTest::newRow("name") << "PC_7.lab" << true << QStringList{"-N", "-M", "PC_7.lab"};
        // smbclient would read a receiver with a leading dash as an option, so it is refused
        // although its other characters are letters.
        QTest::newRow("leading dash") << "-Iexample" << false << QStringList{};
        QTest::newRow("shell text") << "a;b" << false << QStringList{};
        QTest::newRow("blank") << "a b" << false << QStringList{};
        // Sixteen characters, one more than the fifteen usable ones of a NetBIOS name.
        QTest::newRow("sixteen") << "ABCDEFGHIJKLMNOP" << false << QStringList{};
        QTest::newRow("empty") << "" << false << QStringList{};
    }
    void receivers()
    {
        QFETCH(QString, receiver);
        QFETCH(bool, valid);
        QFETCH(QStringList, arguments);
        QCOMPARE(CPopupSender::IsValidReceiver(receiver), valid);
        if (valid)
            QCOMPARE(CPopupSender::Arguments(receiver), arguments);
    }

    // A stand-in smbclient first in PATH records what it was given.
    void senderRunsSmbclientWithoutAShell()
    {
        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        const QString record = bin.filePath("record");
        QFile script(bin.filePath("smbclient"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The script writes each argument on a line of its own to record.args and copies its
        // standard input to record.stdin. The quoted $@ keeps an argument with blanks in one
        // piece, and arg() replaces only %1, leaving printf's %s alone.
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.args'\n"
                                    "cat > '%1.stdin'\n")
                         .arg(record)
                         .toUtf8());
        // Closing flushes the script, and Linux refuses to execute a file that is still open for
        // writing.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QByteArray oldPath = qgetenv("PATH");
        // The directory goes in front so that this smbclient is found first. The old path has to
        // stay behind it, because the script itself needs cat.
        qputenv("PATH", bin.path().toUtf8() + ":" + oldPath);

        CPopupSender sender;
        // A shell would expand $(id) and split at the semicolon, so this text arrives unchanged
        // only if none is involved. The files are read right after the call, so Send() has to
        // return after the script has written them.
        QVERIFY(sender.Send("10.1.2.3", QString::fromUtf8("Grüße; $(id)")));
        QFile args(record + ".args");
        QVERIFY(args.open(QIODevice::ReadOnly));
        QCOMPARE(args.readAll(), QByteArray("-N\n-M\n10.1.2.3\n-I\n10.1.2.3\n"));
        QFile input(record + ".stdin");
        QVERIFY(input.open(QIODevice::ReadOnly));
        QCOMPARE(input.readAll(), QString::fromUtf8("Grüße; $(id)").toUtf8());

        // Removed so that the file can exist again only if the program was started a second time,
        // which the refused receiver must prevent.
        QFile::remove(record + ".args");
        QVERIFY(!sender.Send("-x;rm", "Hi"));
        QVERIFY(!QFile::exists(record + ".args"));
        // The environment belongs to the whole process, so the old value is put back for whatever
        // runs next.
        qputenv("PATH", oldPath);
    }
};

QTEST_MAIN(DlgMessageTest)
#include "DlgMessageTest.moc"
