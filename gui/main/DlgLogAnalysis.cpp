/*
 * Shows a chosen access-log file as a filtered table and exports it. Analyse hands the path and
 * filter to the reader, whose rowsRead signals append batches to the model and move the progress
 * bar until finished calls FinishReading. Both signals carry a generation number, and those not
 * matching the reader's current one are ignored. While a read runs, the analysis and export
 * buttons are off.
 */
#include "gui/main/DlgLogAnalysis.h"

#include <QDir>
#include <QHeaderView>

#include "core/Language.h"
#include "gui/base/CommandIds.h"
#include "gui/base/GuiDataAccount.h"
#include "gui/base/GuiHooks.h"
#include "gui/base/ListExport.h"
#include "gui/base/ReportList.h"
#include "gui/dialogs/LogFolder.h"
#include "gui/dialogs/TrafficTotals.h"
#include "gui/main/LogAnalysisModel.h"
#include "gui/main/LogAnalysisReader.h"
#include "ui_DlgLogAnalysis.h"

namespace {

QString Tr(const char* english) { return QString::fromStdString(Translate(english)); }

constexpr const char* WidthsKey = "LogAnalysis";
// Wide enough for a whole time stamp with its zone and the usual kinds and methods.
constexpr int DefaultWidths[LogAnalysisModel::ColumnCount] = {190, 100, 100, 70, 80, 200, 200};

// One direction for every column click of every log analysis, inverted at each click.
bool g_sortAscending = true;

} // namespace

CDlgLogAnalysis::CDlgLogAnalysis(QWidget* parent)
    : CDlgBasic(parent), m_ui(std::make_unique<Ui::DlgLogAnalysis>())
{
    m_ui->setupUi(this);
    m_model = new LogAnalysisModel(this);
    m_ui->logList->setModel(m_model);
    m_reader = new LogAnalysisReader(this);
    m_ui->readProgress->hide();
    m_ui->cancelReadButton->hide();

    connect(m_reader, &LogAnalysisReader::rowsRead, this,
            [this](const std::shared_ptr<std::vector<LogAnalysisRow>>& rows, qint64 done,
                   qint64 total, int generation) {
                // Without this, a batch from an earlier read could land in the table already
                // cleared for the next one.
                if (generation != m_reader->Generation())
                    return;
                m_model->Append(*rows);
                // The bar counts thousandths, matching the range set in OnInitDialog: 512 of 2048
                // gives 250. A total of 0 shows as full and avoids dividing by zero.
                m_ui->readProgress->setValue(total > 0 ? static_cast<int>(done * 1000 / total)
                                                       : 1000);
                ShowRowCount();
            });
    connect(m_reader, &LogAnalysisReader::finished, this, [this](bool, int generation) {
        if (generation == m_reader->Generation())
            FinishReading();
    });
    connect(m_ui->cancelReadButton, &QPushButton::clicked, m_reader, &LogAnalysisReader::Cancel);
    QHeaderView* header = m_ui->logList->header();
    header->setSectionsClickable(true);
    header->setSectionsMovable(true);
    connect(header, &QHeaderView::sectionClicked, this,
            [this](int column) { OnHeaderClicked(column); });
}

// Defined here because the unique_ptr can destroy the form only where ui_DlgLogAnalysis.h has made
// its type complete.
CDlgLogAnalysis::~CDlgLogAnalysis() = default;

void CDlgLogAnalysis::OnInitDialog()
{
    CDlgBasic::OnInitDialog();
    m_model->SetHeadings({Tr("Time"), Tr("IP address"), Tr("User name"), Tr("Protocol"),
                          Tr("Action"), Tr("Content"), Tr("URL")});
    QHeaderView* header = m_ui->logList->header();
    // The defaults go in before the stored widths are loaded; the other way round they would
    // overwrite them.
    for (int column = 0; column < LogAnalysisModel::ColumnCount; ++column)
        header->resizeSection(column, DefaultWidths[column]);
    LoadColumnWidths(header, WidthsKey);
    FillFileBox();
    FillUserBox();
    m_ui->readProgress->setRange(0, 1000);
    ShowRowCount();
}

void CDlgLogAnalysis::FillFileBox()
{
    const QString today = TodayLogFileName();
    const QStringList files =
        QDir(LogFolder()).entryList({QStringLiteral("log*.txt")}, QDir::Files, QDir::Name);
    m_ui->fileCombo->clear();
    for (const QString& file : files) {
        // The pattern also matches names such as "log-old.txt"; any name with a hyphen is left
        // out.
        if (file.contains('-'))
            continue;
        m_ui->fileCombo->addItem(file);
        if (file == today)
            m_ui->fileCombo->setCurrentIndex(m_ui->fileCombo->count() - 1);
    }
}

void CDlgLogAnalysis::FillUserBox()
{
    std::vector<AccountRecord> accounts;
    g_DataAccount.GetAccounts(accounts);
    // Accounts are added behind entries the box already has; unlike the file box it is not
    // cleared, so a second call would list them twice.
    for (const AccountRecord& account : accounts)
        m_ui->userCombo->addItem(QString::fromStdString(account.UserName.str()));
}

bool CDlgLogAnalysis::OnCommand(int commandId)
{
    switch (commandId) {
    case IDC_ANALYSIS: Analyse(); return true;
    case IDC_EXPORT: Export(); return true;
    case IDC_OPEN:
        ShellOpen(QDir(LogFolder()).filePath(m_ui->fileCombo->currentText()));
        return true;
    case ID_OK:
        // Column widths are stored on this path only; reject() stops the reader without saving
        // them.
        SaveColumnWidths(m_ui->logList->header(), WidthsKey);
        m_reader->Cancel();
        accept();
        return true;
    default: return CDlgBasic::OnCommand(commandId);
    }
}

void CDlgLogAnalysis::reject()
{
    m_reader->Cancel();
    CDlgBasic::reject();
}

bool CDlgLogAnalysis::Analyse()
{
    LogAnalysisFilter filter;
    filter.User = m_ui->userCombo->currentText();
    filter.Protocol = m_ui->protocolCombo->currentText();
    filter.Text = m_ui->filterEdit->text();
    const QString path = QDir(LogFolder()).filePath(m_ui->fileCombo->currentText());
    // Tested before Cancel and Clear, so a file that has gone leaves the shown rows and any
    // running read as they were.
    if (m_ui->fileCombo->currentText().isEmpty() || !QFileInfo(path).isFile())
        return false;
    // The old read is cancelled before the table is emptied, and the new one starts only after
    // both.
    m_reader->Cancel();
    m_model->Clear();
    if (!m_reader->Start(path, filter))
        return false;
    m_ui->readProgress->setValue(0);
    m_ui->readProgress->show();
    m_ui->cancelReadButton->show();
    // Export stays off until FinishReading so that it does not write a half-filled table.
    m_ui->analysisButton->setEnabled(false);
    m_ui->exportButton->setEnabled(false);
    return true;
}

bool CDlgLogAnalysis::IsReading() const { return m_reader->IsRunning(); }

// Runs for any finish of the current read; the signal's bool is ignored, so the controls come back
// however it ended.
void CDlgLogAnalysis::FinishReading()
{
    m_ui->readProgress->hide();
    m_ui->cancelReadButton->hide();
    m_ui->analysisButton->setEnabled(true);
    m_ui->exportButton->setEnabled(true);
    ShowRowCount();
}

void CDlgLogAnalysis::ShowRowCount()
{
    m_ui->rowCountLabel->setText(QString::number(m_model->rowCount()));
}

void CDlgLogAnalysis::Export()
{
    const QString proposed =
        QDir(LogFolder()).filePath(QStringLiteral("analysis%1.htm").arg(TrafficDateText(GuiNow())));
    const QString path = AskSaveFileName(
        this, proposed, QStringLiteral("Report Files (*.htm);;CSV File (*.csv);;All Files (*)"),
        QStringLiteral("htm"));
    if (path.isEmpty())
        return;
    // The extension of the chosen path picks the format: CSV when HasCsvExtension accepts it, an
    // HTML table for any other name, including those saved under "All Files".
    const bool csv = HasCsvExtension(path);
    QByteArray bytes;
    std::vector<QStringList> rows;
    rows.reserve(m_model->Rows().size());
    for (const LogAnalysisRow& row : m_model->Rows())
        rows.push_back(row.Columns());
    if (csv) {
        for (const QStringList& row : rows)
            bytes += CsvRecord(row);
    } else {
        bytes = HtmlTable(rows);
    }
    if (!WriteExportFile(path, bytes))
        return;
    ShellOpen(csv ? LogFolder() + '/' : path);
}

void CDlgLogAnalysis::OnHeaderClicked(int column)
{
    // The flag belongs to no column or dialog: after a first ascending click on the time column, a
    // click on the URL column sorts descending, even in another log analysis window.
    m_model->sort(column, g_sortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
    g_sortAscending = !g_sortAscending;
}
