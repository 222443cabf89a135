/*
 * Edits the access log and flow statistics settings and runs the commands on the log itself. Load
 * and Store exchange values with the SettingsData they are given, while clearing, opening and
 * exporting work from a snapshot of the global settings. A path or daily switch changed on the
 * page therefore has no effect on these commands until it reaches those settings.
 */
#include "gui/dialogs/DlgAdvLog.h"

#include <ctime>
#include <filesystem>

#include "accounts/AccessLogFile.h"
#include "core/Language.h"
#include "core/Settings.h"
#include "gui/base/GuiHooks.h"
#include "gui/dialogs/AccessLogExport.h"
#include "gui/dialogs/DlgNetworkTraffic.h"
#include "ui_DlgAdvLog.h"

namespace {

// Below the largest 32-bit int, 2147483647, so a number that passes the check also fits the toInt
// conversions in Store.
constexpr int MAX_COUNT = 1000000000;

QString Tr(const char* english) { return QString::fromStdString(Translate(english)); }

} // namespace

CDlgAdvLog::CDlgAdvLog(QWidget* parent) : CAdvPage(parent), m_ui(std::make_unique<Ui::DlgAdvLog>())
{
    m_ui->setupUi(this);
    connect(m_ui->flowStatsCheck, &QCheckBox::toggled, this, [this] { ApplyEnableRule(); });
    connect(m_ui->browseButton, &QPushButton::clicked, this, &CDlgAdvLog::ChooseLogFolder);
    connect(m_ui->clearLogsButton, &QPushButton::clicked, this, &CDlgAdvLog::ClearLogs);
    connect(m_ui->openLogsButton, &QPushButton::clicked, this, &CDlgAdvLog::OpenTodaysLog);
    connect(m_ui->flowStatsButton, &QPushButton::clicked, this, &CDlgAdvLog::ShowFlowStats);
    connect(m_ui->exportButton, &QPushButton::clicked, this, &CDlgAdvLog::ExportTodaysLog);
}

CDlgAdvLog::~CDlgAdvLog() = default;

// Disabling the interval does not clear it: it is still checked in OnKillActive and written by
// Store.
void CDlgAdvLog::ApplyEnableRule()
{
    m_ui->flowIntervalEdit->setEnabled(m_ui->flowStatsCheck->isChecked());
}

void CDlgAdvLog::Load(const SettingsData& data)
{
    m_ui->saveLogsCheck->setChecked(data.SaveLogs != 0);
    m_ui->logPathEdit->setText(QString::fromStdString(data.LogPath));
    m_ui->requestUrlCheck->setChecked(data.RequestURL != 0);
    m_ui->picInfoCheck->setChecked(data.PicInfo != 0);
    m_ui->webTitleCheck->setChecked(data.SaveWebTitleEx != 0);
    m_ui->maxLineEdit->setText(QString::number(data.MaxLine));
    m_ui->newLogDailyCheck->setChecked(data.NewLogDaily != 0);
    m_ui->maxSaveDaysEdit->setText(QString::number(data.MaxSaveDays));
    m_ui->flowIntervalEdit->setText(QString::number(data.SaveUserDataInterval));
    m_ui->flowStatsCheck->setChecked(data.SaveUserData != 0);
    // Needed even though toggled is connected, since loading the state the box already has emits
    // no signal.
    ApplyEnableRule();
}

void CDlgAdvLog::Store(SettingsData& data) const
{
    auto flag = [](const QCheckBox* box) { return box->isChecked() ? 1 : 0; };
    data.SaveLogs = flag(m_ui->saveLogsCheck);
    data.LogPath = m_ui->logPathEdit->text().toStdString();
    data.RequestURL = flag(m_ui->requestUrlCheck);
    data.PicInfo = flag(m_ui->picInfoCheck);
    data.SaveWebTitleEx = flag(m_ui->webTitleCheck);
    data.MaxLine = m_ui->maxLineEdit->text().trimmed().toInt();
    data.NewLogDaily = flag(m_ui->newLogDailyCheck);
    data.MaxSaveDays = m_ui->maxSaveDaysEdit->text().trimmed().toInt();
    data.SaveUserDataInterval = m_ui->flowIntervalEdit->text().trimmed().toInt();
    data.SaveUserData = flag(m_ui->flowStatsCheck);
}

// The checks run in this order and stop at the first field that fails, so later fields are not
// looked at until it is corrected.
bool CDlgAdvLog::OnKillActive()
{
    return CheckIntegerEdit(this, m_ui->maxLineEdit, 0, MAX_COUNT) &&
           CheckIntegerEdit(this, m_ui->maxSaveDaysEdit, 0, MAX_COUNT) &&
           CheckIntegerEdit(this, m_ui->flowIntervalEdit, 0, MAX_COUNT);
}

// Changes only the text field; the setting follows with Store. An empty result leaves the path
// alone.
void CDlgAdvLog::ChooseLogFolder()
{
    QString folder =
        ::ChooseFolder(this, Tr("Please select log file path:"), m_ui->logPathEdit->text());
    if (folder.isEmpty())
        return;
    // Avoids a double slash: "/data/" becomes "/data" and then "/data/Log", and the root "/"
    // becomes "/Log".
    if (folder.endsWith('/'))
        folder.chop(1);
    m_ui->logPathEdit->setText(folder + QStringLiteral("/Log"));
}

void CDlgAdvLog::ClearLogs()
{
    if (AppMessageBox(this, Tr("Are you sure to delete all the logs?"),
                      BOX_YES_NO | BOX_ICON_QUESTION | BOX_DEFAULT_SECOND) == BOX_ANSWER_NO)
        return;
    // Clears the folder of the settings in force, not a path that is so far only typed into the
    // field.
    ClearAccessLogs(g_Settings.Snapshot()->LogPath);
}

// Folder and daily switch are read from one snapshot, so they belong to the same state of the
// settings.
std::string CDlgAdvLog::TodaysLogPath() const
{
    const auto data = g_Settings.Snapshot();
    return AccessLogFilePath(data->LogPath, data->NewLogDaily != 0, GuiNow());
}

void CDlgAdvLog::OpenTodaysLog() { ShellOpen(QString::fromStdString(TodaysLogPath())); }

void CDlgAdvLog::ShowFlowStats() { ShowTrafficStatistics(this); }

void CDlgAdvLog::ExportTodaysLog()
{
    // The path depends on the current time, so it is worked out once; the export and the folder
    // opened afterwards then refer to the same log.
    const std::string log = TodaysLogPath();
    // A failed export ends here, and no folder is opened.
    if (!ExportAccessLog(log, AccessLogExportPath(log)))
        return;
    ShellOpen(QString::fromStdString(std::filesystem::path(log).parent_path().string()) + '/');
}
