/*
 * Edits a weekly URL schedule in which the tree widget itself is the only store of the rows.
 * OnInitDialog reads the file into it, the add, modify and delete commands change its items, and
 * accept writes what Rows collects. FillItem is the one place that fills an item, so the shown
 * weekday and the number behind it stay in step.
 */
#include "gui/dialogs/DlgAutoCache.h"

#include <QDialogButtonBox>
#include <QTime>

#include "core/Language.h"
#include "core/StringTable.h"
#include "gui/base/GuiHooks.h"
#include "ui_DlgAutoCache.h"

namespace {

// OnCommand tells the buttons apart by these numbers.
constexpr int ResetButton = 1111;
constexpr int AddButton = 1162;
constexpr int ModifyButton = 1163;
constexpr int DeleteButton = 203;
constexpr int ColumnsString = 133;
constexpr int WeekdayRole = Qt::UserRole;
constexpr int ColumnWidths[] = {80, 80, 280};

enum Column { DayColumn, TimeColumn, UrlColumn };

} // namespace

CDlgAutoCache::CDlgAutoCache(QWidget* parent)
    : CDlgBasic(parent), m_ui(std::make_unique<Ui::DlgAutoCache>())
{
    m_ui->setupUi(this);
    connect(m_ui->buttonBox, &QDialogButtonBox::accepted, this, &CDlgAutoCache::accept);
    connect(m_ui->buttonBox, &QDialogButtonBox::rejected, this, &CDlgAutoCache::reject);
    connect(m_ui->autoCacheList, &QTreeWidget::itemSelectionChanged, this,
            &CDlgAutoCache::ShowSelectedRow);
}

CDlgAutoCache::~CDlgAutoCache() = default;

void CDlgAutoCache::OnInitDialog()
{
    CDlgBasic::OnInitDialog();
    QTreeWidget* list = m_ui->autoCacheList;
    // The column names are used untranslated.
    const QStringList names =
        QString::fromStdString(std::string(GetStringTableText(ColumnsString))).split(';');
    list->setHeaderLabels(names);
    // A column after the third would take the last width, which keeps the index inside the array
    // of three.
    for (int column = 0; column < list->columnCount(); ++column)
        list->setColumnWidth(column, ColumnWidths[std::min(column, 2)]);
    // Emptied before reading, so that running the initialisation again does not double the rows.
    list->clear();
    for (const AutoCacheRow& row : ReadAutoCacheFile(AutoCacheFilePath()))
        FillItem(new QTreeWidgetItem(list), row);
}

void CDlgAutoCache::FillItem(QTreeWidgetItem* item, const AutoCacheRow& row)
{
    // A weekday the list does not offer keeps its number, shown as it is.
    const bool listed = row.Weekday >= 0 && row.Weekday < m_ui->weekdayCombo->count();
    item->setText(DayColumn, listed ? m_ui->weekdayCombo->itemText(row.Weekday)
                                    : QString::number(row.Weekday));
    // The number is kept beside the text because the text is only a display name; Rows reads the
    // number back. With seven days listed, weekday 9 shows as "9" and is saved as 9.
    item->setData(DayColumn, WeekdayRole, row.Weekday);
    item->setText(TimeColumn, QString::fromStdString(row.StartTime));
    item->setText(UrlColumn, QString::fromStdString(row.Url));
}

std::vector<AutoCacheRow> CDlgAutoCache::Rows() const
{
    std::vector<AutoCacheRow> rows;
    const QTreeWidget* list = m_ui->autoCacheList;
    for (int index = 0; index < list->topLevelItemCount(); ++index) {
        const QTreeWidgetItem* item = list->topLevelItem(index);
        rows.push_back({item->data(DayColumn, WeekdayRole).toInt(),
                        item->text(TimeColumn).toStdString(), item->text(UrlColumn).toStdString()});
    }
    return rows;
}

QTreeWidgetItem* CDlgAutoCache::SelectedItem() const
{
    const QList<QTreeWidgetItem*> selected = m_ui->autoCacheList->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

bool CDlgAutoCache::StoreFields(QTreeWidgetItem* item)
{
    const QString url = m_ui->urlEdit->text().trimmed();
    // Tested before FillItem, so a refused call leaves the item as it was.
    if (url.isEmpty())
        return false;
    const QTime start = m_ui->startTimeEdit->time();
    // Each part is padded to two digits: five past seven and nine seconds becomes "07:05:09", a
    // form ShowSelectedRow can split again.
    FillItem(item,
             {m_ui->weekdayCombo->currentIndex(),
              QString::asprintf("%02d:%02d:%02d", start.hour(), start.minute(), start.second())
                  .toStdString(),
              url.toStdString()});
    return true;
}

void CDlgAutoCache::OnReset() { m_ui->urlEdit->clear(); }

void CDlgAutoCache::OnAdd()
{
    // The item belongs to the pointer until the fields are accepted. With an empty URL it is
    // deleted here; otherwise release hands it to the list.
    auto item = std::make_unique<QTreeWidgetItem>();
    if (StoreFields(item.get()))
        m_ui->autoCacheList->addTopLevelItem(item.release());
}

void CDlgAutoCache::OnModify()
{
    if (QTreeWidgetItem* item = SelectedItem())
        StoreFields(item);
}

// Deleting an item also takes it out of its tree, and deleting null when nothing is selected does
// nothing.
void CDlgAutoCache::OnDelete() { delete SelectedItem(); }

void CDlgAutoCache::ShowSelectedRow()
{
    const QTreeWidgetItem* item = SelectedItem();
    if (!item)
        return;
    const int weekday = m_ui->weekdayCombo->findText(item->text(DayColumn), Qt::MatchExactly);
    // A weekday shown as a bare number is not found in the list, and the combo box keeps its
    // earlier choice.
    if (weekday >= 0)
        m_ui->weekdayCombo->setCurrentIndex(weekday);
    const QStringList parts = item->text(TimeColumn).split(':');
    // Missing parts count as 0, so "7:30" gives 07:30:00. A time such as "25:00:00" is not valid
    // and leaves the time field unchanged.
    const QTime start(parts.value(0).toInt(), parts.value(1).toInt(), parts.value(2).toInt());
    if (start.isValid())
        m_ui->startTimeEdit->setTime(start);
    m_ui->urlEdit->setText(item->text(UrlColumn));
}

bool CDlgAutoCache::OnCommand(int commandId)
{
    switch (commandId) {
    case ResetButton: OnReset(); return true;
    case AddButton: OnAdd(); return true;
    case ModifyButton: OnModify(); return true;
    case DeleteButton: OnDelete(); return true;
    default: return CDlgBasic::OnCommand(commandId);
    }
}

void CDlgAutoCache::accept()
{
    // The file is written before the dialog closes, while the rows still exist.
    if (!WriteAutoCacheFile(AutoCacheFilePath(), Rows())) {
        // Closing would drop the rows without a trace: they stay here to be saved again.
        AppMessageBox(this,
                      QString::fromStdString(Translate("The auto-cache list could not be saved.")),
                      BOX_OK | BOX_ICON_WARNING);
        return;
    }
    CDlgBasic::accept();
}
