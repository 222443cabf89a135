/*
 * Turns daily traffic files into a two-column list of accounts and amounts. OnInitDialog reads the
 * file of the current day and ListData sums the files of the chosen range; both hand their totals
 * to ShowTotals, which replaces the rows. m_start and m_end hold the range the rows were read for,
 * not what the date fields show now, and Export uses them to propose a file name.
 * ShowTrafficStatistics has the engine save first, so the opening list is current.
 */
#include "gui/dialogs/DlgNetworkTraffic.h"

#include <QDateTime>
#include <QDir>
#include <QHeaderView>

#include "accounts/TrafficFile.h"
#include "core/Language.h"
#include "gui/base/GuiHooks.h"
#include "gui/base/ListExport.h"
#include "gui/base/ListSort.h"
#include "gui/base/ReportList.h"
#include "gui/dialogs/LogFolder.h"
#include "ui_DlgNetworkTraffic.h"

namespace {

QString Tr(const char* english) { return QString::fromStdString(Translate(english)); }

// One direction for every column click, inverted at each click.
bool g_sortAscending = true;

} // namespace

CDlgNetworkTraffic::CDlgNetworkTraffic(QWidget* parent)
    : CDlgBasic(parent), m_ui(std::make_unique<Ui::DlgNetworkTraffic>())
{
    m_ui->setupUi(this);
    QHeaderView* header = m_ui->trafficList->header();
    header->setSectionsClickable(true);
    header->setSectionsMovable(true);
    // The signal carries the logical column, so column 0 is still the account after the user has
    // moved the sections.
    connect(header, &QHeaderView::sectionClicked, this,
            [this](int column) { OnHeaderClicked(column); });
}

CDlgNetworkTraffic::~CDlgNetworkTraffic() = default;

QTreeWidget* CDlgNetworkTraffic::List() const { return m_ui->trafficList; }

void CDlgNetworkTraffic::OnInitDialog()
{
    CDlgBasic::OnInitDialog();
    // The clock is read once, so the range texts, the date fields and the file path agree even if
    // midnight passes meanwhile.
    const std::time_t now = GuiNow();
    m_start = m_end = TrafficDateText(now);
    const QDate today = QDateTime::fromSecsSinceEpoch(now).date();
    m_ui->startDate->setDate(today);
    m_ui->endDate->setDate(today);
    m_ui->trafficList->setHeaderLabels({Tr("Account"), Tr("Network Traffic")});
    m_ui->trafficList->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    m_ui->trafficList->header()->resizeSection(0, 120);
    m_ui->trafficList->header()->resizeSection(1, 120);
    m_ui->trafficList->setFocus();
    ShowTotals(
        ReadDayTraffic(QString::fromStdString(TrafficFilePath(LogFolder().toStdString(), now))));
}

bool CDlgNetworkTraffic::OnCommand(int commandId)
{
    switch (commandId) {
    case IDC_LIST_DATA: ListData(); return true;
    case IDC_EXPORT: Export(); return true;
    default: return CDlgBasic::OnCommand(commandId);
    }
}

// Sets only the date fields; the rows and m_start and m_end follow when ListData runs. Both texts
// must be in yyyyMMdd form.
void CDlgNetworkTraffic::SetRange(const QString& start, const QString& end)
{
    m_ui->startDate->setDate(QDate::fromString(start, QStringLiteral("yyyyMMdd")));
    m_ui->endDate->setDate(QDate::fromString(end, QStringLiteral("yyyyMMdd")));
}

void CDlgNetworkTraffic::ListData()
{
    // The range is taken over together with the rows, so changing a date field afterwards does not
    // give an export of the old rows a new range in its name.
    m_start = m_ui->startDate->date().toString(QStringLiteral("yyyyMMdd"));
    m_end = m_ui->endDate->date().toString(QStringLiteral("yyyyMMdd"));
    ShowTotals(SumTrafficFiles(LogFolder(), m_start, m_end));
}

void CDlgNetworkTraffic::ShowTotals(const std::vector<TrafficTotal>& totals)
{
    QTreeWidget* list = m_ui->trafficList;
    list->clear();
    for (size_t index = 0; index < totals.size(); ++index) {
        auto* item = new QTreeWidgetItem(list);
        SetReportCell(item, 0, totals[index].Name);
        SetReportCell(item, 1, FormatTrafficKilobytes(totals[index].Kilobytes));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        // Keeps the position in totals with the row, whatever order sorting gives the list.
        item->setData(0, Qt::UserRole, static_cast<qlonglong>(index));
    }
}

void CDlgNetworkTraffic::Export()
{
    const QString proposed =
        QDir(LogFolder()).filePath(TrafficExportName(GuiNow(), m_start, m_end));
    const QString path =
        AskSaveFileName(this, proposed, QStringLiteral("CSV File (*.csv)"), QStringLiteral("csv"));
    // Without a chosen path nothing is written.
    if (path.isEmpty())
        return;
    if (!HasCsvExtension(path)) {
        WriteExportFile(path, {});
        return;
    }
    QByteArray bytes = CsvRecord({Tr("Account"), Tr("Network Traffic")});
    // The records come from the list itself, so the export holds what is shown and does not read
    // the traffic files again.
    for (const QStringList& row : ReportListRows(m_ui->trafficList))
        bytes += CsvRecord(row);
    // The folder opens only when the write reports success.
    if (WriteExportFile(path, bytes))
        ShellOpen(LogFolder() + '/');
}

void CDlgNetworkTraffic::OnHeaderClicked(int column)
{
    ListSortContext context;
    context.List = m_ui->trafficList;
    context.Column = column;
    context.Ascending = g_sortAscending;
    // Amounts need their own kind of comparison: as text, "10" would sort before "9".
    context.Type = column == 0 ? LIST_SORT_TEXT : LIST_SORT_SIZE;
    SortListRows(context);
    // Flipped after sorting, so the new direction applies from the next click.
    g_sortAscending = !g_sortAscending;
}

void ShowTrafficStatistics(QWidget* parent)
{
    // Must come before exec, because OnInitDialog reads the day's file as the window opens.
    EngineLink().SaveTraffic();
    CDlgNetworkTraffic window(parent);
    window.exec();
}
