// The dialog base: commands of numbered buttons, Close and Cancel buttons that end it, greying of
// Start and Stop by the engine's state, and the double-click on the dialog's own background that
// opens the program folder.
#include <QDialogButtonBox>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

#include "core/ProgramHelpers.h"
#include "gui/GuiFixture.h"
#include "gui/base/CommandIds.h"
#include "gui/base/ControlId.h"
#include "gui/base/DlgBasic.h"
#include "gui/base/GuiHooks.h"

namespace {

class RecordingDialog : public CDlgBasic {
public:
    RecordingDialog()
    {
        auto* layout = new QVBoxLayout(this);
        button = new QPushButton("Apply", this);
        SetControlId(button, 1300);
        layout->addWidget(button);
        layout->addStretch();
        resize(300, 200);
    }
    bool OnCommand(int commandId) override
    {
        commands.push_back(commandId);
        return true;
    }
    QPushButton* button;
    std::vector<int> commands;
};

// A dialog with no command handling of its own: a plain "Close" (1), a plain "Cancel" (2) and
// a button box, counting how often it is ended.
class PlainDialog : public CDlgBasic {
public:
    PlainDialog()
    {
        auto* layout = new QVBoxLayout(this);
        for (int id : {ID_OK, ID_CANCEL}) {
            auto* button = new QPushButton(id == ID_OK ? "Close" : "Cancel", this);
            SetControlId(button, id);
            layout->addWidget(button);
        }
        box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        SetControlId(box->button(QDialogButtonBox::Ok), ID_OK);
        connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
        layout->addWidget(box);
    }
    void done(int result) override
    {
        ++ends;
        CDlgBasic::done(result);
    }
    QDialogButtonBox* box;
    int ends = 0;
};

} // namespace

class DlgBasicTest : public GuiHomeTest {
    Q_OBJECT
private slots:

    void doubleClickOnBackgroundOpensProgramFolder()
    {
        RecordingHooks hooks;
        RecordingDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::mouseDClick(dialog.button, Qt::LeftButton);
        QVERIFY(hooks.Opened.isEmpty());
        QTest::mouseDClick(&dialog, Qt::LeftButton, {}, QPoint(150, 180));
        QCOMPARE(hooks.Opened, QStringList{QString::fromStdString(GetAppDir()) + "/"});
    }

    void numberedButtonsSendCommands()
    {
        RecordingHooks hooks;
        RecordingDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::mouseClick(dialog.button, Qt::LeftButton);
        QCOMPARE(dialog.commands, std::vector<int>{1300});
    }

    void closeAndCancelButtonsEndTheDialog_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<bool>("inButtonBox");
        QTest::addColumn<int>("result");
        QTest::newRow("plain Close") << int(ID_OK) << false << int(QDialog::Accepted);
        QTest::newRow("plain Cancel") << int(ID_CANCEL) << false << int(QDialog::Rejected);
        QTest::newRow("button box OK, once") << int(ID_OK) << true << int(QDialog::Accepted);
    }
    void closeAndCancelButtonsEndTheDialog()
    {
        QFETCH(int, id);
        QFETCH(bool, inButtonBox);
        QFETCH(int, result);
        PlainDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QAbstractButton* button = nullptr;
        for (QAbstractButton* candidate : dialog.findChildren<QAbstractButton*>())
            if (GetControlId(candidate) == id &&
                (candidate->parentWidget() == dialog.box) == inButtonBox)
                button = candidate;
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), result);
        QCOMPARE(dialog.ends, 1);
    }

    void menuGreysByEngineState_data()
    {
        QTest::addColumn<long>("state");
        QTest::addColumn<bool>("startEnabled");
        QTest::addColumn<bool>("stopEnabled");
        QTest::newRow("services stopped") << 0L << true << false;
        QTest::newRow("services running") << 42L << false << true;
    }
    void menuGreysByEngineState()
    {
        QFETCH(long, state);
        QFETCH(bool, startEnabled);
        QFETCH(bool, stopEnabled);
        RecordingHooks hooks;
        hooks.Engine->Answers["GetState"] = state;
        RecordingDialog dialog;
        QMenu menu;
        QAction* start = menu.addAction("Start");
        start->setData(int(ID_START));
        QAction* stop = menu.addAction("Stop");
        stop->setData(int(ID_STOP));
        QAction* other = menu.addAction("Help");
        other->setData(int(ID_HOMEPAGE_HELP));
        other->setEnabled(false);
        QMenu* sub = menu.addMenu("More");
        sub->addAction("Start")->setData(int(ID_START));
        sub->menuAction()->setEnabled(false);
        dialog.AttachMenu(&menu);
        emit menu.aboutToShow();
        QCOMPARE(start->isEnabled(), startEnabled);
        QCOMPARE(stop->isEnabled(), stopEnabled);
        QVERIFY(other->isEnabled());
        QVERIFY(sub->menuAction()->isEnabled());
        QCOMPARE(hooks.Engine->Calls, (QStringList{"GetState", "GetState"}));
        // A chosen action arrives as its command.
        start->setEnabled(true);
        start->trigger();
        QCOMPARE(dialog.commands, std::vector<int>{ID_START});
    }

    void engineNotRunningEnablesStartOnly()
    {
        // The real control client, never started: every command answers 0.
        ResetGuiHooks();
        RecordingDialog dialog;
        QVERIFY(dialog.IsCommandEnabled(ID_START));
        QVERIFY(!dialog.IsCommandEnabled(ID_STOP));
        QVERIFY(dialog.IsCommandEnabled(ID_EXIT));
    }
};

QTEST_MAIN(DlgBasicTest)
#include "DlgBasicTest.moc"
