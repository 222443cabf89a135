#include "gui/main/TarvixoDlg.h"

#include <QAction>
#include <QIcon>
#include <QToolBar>

#include "core/Language.h"
#include "gui/base/GuiDataAccount.h"
#include "gui/base/CommandIds.h"
#include "gui/base/WindowTranslation.h"
#include "ui_TarvixoDlg.h"

namespace {

QString Tr(const char* english) { return QString::fromStdString(Translate(english)); }

} // namespace

CTarvixoDlg::CTarvixoDlg(QWidget* parent)
    : CDlgMainBasic(parent), m_ui(std::make_unique<Ui::TarvixoDlg>())
{
    m_ui->setupUi(this);
}

CTarvixoDlg::~CTarvixoDlg() = default;

void CTarvixoDlg::OnInitDialog()
{
    CDlgMainBasic::OnInitDialog();
    if (QToolBar* bar = ToolBar()) {
        const struct {
            int id;
            const char* icon;
            const char* text;
        } buttons[] = {{ID_START, "start", "Start"},
                       {ID_STOP, "stop", "Stop"},
                       {ID_HOMEPAGE_HELP, "help", "Help"},
                       {ID_EXIT, "exit", "Exit"}};
        for (const auto& button : buttons) {
            QAction* action =
                bar->addAction(QIcon(QStringLiteral(":/icons/%1.svg").arg(button.icon)),
                               QString::fromLatin1(button.text));
            action->setData(button.id);
            if (button.id == ID_START)
                m_start = action;
            if (button.id == ID_STOP)
                m_stop = action;
        }
        // The buttons exist only now: translate them like the rest of the window.
        TranslateWindow(this, true);
    }
    ShowEngineState();
}

void CTarvixoDlg::OnEngineState(std::uint32_t startTick)
{
    CDlgMainBasic::OnEngineState(startTick);
    ShowEngineState();
}

void CTarvixoDlg::ShowEngineState()
{
    const bool running = EngineStartTick() != 0;
    m_ui->stateLabel->setText(running ? Tr("Services are running") : Tr("Services are stopped"));
    m_ui->stateIcon->setPixmap(
        QIcon(running ? QStringLiteral(":/icons/start.svg") : QStringLiteral(":/icons/stop.svg"))
            .pixmap(16, 16));
    if (m_start)
        m_start->setEnabled(!running);
    if (m_stop)
        m_stop->setEnabled(running);
}

void CTarvixoDlg::OnAccountsChanged() { g_DataAccount.Load(); }

void CTarvixoDlg::OnLogLine(const QString& line)
{
    m_ui->logList->addItem(line);
    while (m_ui->logList->count() > MAX_LOG_LINES)
        delete m_ui->logList->takeItem(0);
    m_ui->logList->scrollToBottom();
}
