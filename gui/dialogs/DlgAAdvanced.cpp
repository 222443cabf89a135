/*
 * Edits the advanced settings in a dialog that changes nothing outside itself until OK. The
 * constructor fills the controls and m_pages from a settings snapshot. The three message pages
 * share one editor: ShowPage stores the page on display into m_pages before it loads the next.
 * accept checks the timeout, collects the last page and writes everything to g_Settings in one
 * Modify call, leaving the saving to its caller.
 */
#include "gui/dialogs/DlgAAdvanced.h"

#include <limits>

#include "core/Language.h"
#include "core/Settings.h"
#include "gui/dialogs/AdvPage.h"
#include "ui_DlgAAdvanced.h"

namespace {
constexpr int MAX_TIMEOUT_MS = 600000;
}

CDlgAAdvanced::CDlgAAdvanced(QWidget* parent)
    : CDlgBasic(parent), m_ui(std::make_unique<Ui::DlgAAdvanced>())
{
    m_ui->setupUi(this);
    const auto data = g_Settings.Snapshot();
    m_ui->titleEdit->setText(QString::fromStdString(data->WebAuthTitleEx));
    m_ui->bugTraceCheck->setChecked(data->BugTrace != 0);
    m_ui->closeConfirmCheck->setChecked(data->CloseConfirm != 0);
    m_ui->refererCheck->setChecked(data->EnableReferer != 0);
    m_ui->shutdownCheck->setChecked(data->ShutDownEnable != 0);
    m_ui->shutdownTimeEdit->setText(QString::fromStdString(data->ShutDownTime));
    m_ui->macTimeoutEdit->setText(QString::number(data->TimeoutMAC));
    // The order must match the pageCombo items below and the indexes in accept, since the combo
    // index selects the page.
    m_pages = {QString::fromStdString(data->SitePage), QString::fromStdString(data->ContentPage),
               QString::fromStdString(data->AccountPage)};
    for (const char* name :
         {"Web site filter message", "Web content filter message", "Account auth failed message"})
        m_ui->pageCombo->addItem(QString::fromStdString(Translate(name)));
    // The combo's signal is connected only afterwards, so the first page has to be shown by hand.
    ShowPage(0);
    ApplyEnableRule();
    connect(m_ui->pageCombo, &QComboBox::currentIndexChanged, this, &CDlgAAdvanced::ShowPage);
    connect(m_ui->shutdownCheck, &QCheckBox::toggled, this, [this] { ApplyEnableRule(); });
    connect(m_ui->buttonBox, &QDialogButtonBox::accepted, this, &CDlgAAdvanced::accept);
    connect(m_ui->buttonBox, &QDialogButtonBox::rejected, this, &CDlgAAdvanced::reject);
}

// Defined here, where ui_DlgAAdvanced.h makes the Ui type complete, as unique_ptr needs it for the
// deletion.
CDlgAAdvanced::~CDlgAAdvanced() = default;

void CDlgAAdvanced::KeepShownPage()
{
    if (m_shownPage < 0)
        return;
    // The editor shows line ends as LF; a page left as it was keeps its own line ends.
    const QString shown = m_ui->pageEdit->toPlainText();
    QString& page = m_pages[m_shownPage];
    // replace works in place, hence the copy. A stored "a", CR LF, "b" compares equal to the
    // editor's "a", LF, "b" and stays as it is; once edited, the page is kept with LF.
    if (shown != QString(page).replace(QLatin1String("\r\n"), QLatin1String("\n")))
        page = shown;
}

void CDlgAAdvanced::ShowPage(int index)
{
    KeepShownPage();
    m_shownPage = index;
    m_ui->pageEdit->setPlainText(index >= 0 ? m_pages[index] : QString());
}

void CDlgAAdvanced::ApplyEnableRule()
{
    m_ui->shutdownTimeEdit->setEnabled(m_ui->shutdownCheck->isChecked());
}

void CDlgAAdvanced::accept()
{
    if (!CheckIntegerEdit(this, m_ui->macTimeoutEdit, 0, MAX_TIMEOUT_MS))
        return;
    // Otherwise a page is stored only on a switch to another one, and the last edits would be
    // lost.
    KeepShownPage();
    g_Settings.Modify([this](SettingsData& data) {
        data.WebAuthTitleEx = m_ui->titleEdit->text().toStdString();
        data.BugTrace = m_ui->bugTraceCheck->isChecked() ? 1 : 0;
        data.CloseConfirm = m_ui->closeConfirmCheck->isChecked() ? 1 : 0;
        data.EnableReferer = m_ui->refererCheck->isChecked() ? 1 : 0;
        data.ShutDownEnable = m_ui->shutdownCheck->isChecked() ? 1 : 0;
        data.ShutDownTime = m_ui->shutdownTimeEdit->text().toStdString();
        data.TimeoutMAC = m_ui->macTimeoutEdit->text().trimmed().toInt();
        data.SitePage = m_pages[0].toStdString();
        data.ContentPage = m_pages[1].toStdString();
        data.AccountPage = m_pages[2].toStdString();
    });
    CDlgBasic::accept();
}
