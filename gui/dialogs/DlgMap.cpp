/*
 * Edits port maps as plain cell texts in a table and converts them to and from PortMapEntry only
 * at the edges. LoadRows fills the table once in the constructor, and StoreRows parses it back
 * when accept runs inside g_Settings.Modify. In between, ShowSelectedRow copies a row into the
 * edit fields, and ReadFields checks those fields and turns them into cells for AddRow and
 * ModifyRow. Cell order follows the Column enum throughout, and the type combo's index doubles as
 * the PORTMAP value.
 */
#include "gui/dialogs/DlgMap.h"

#include <QHeaderView>
#include <QPushButton>

#include <algorithm>

#include "core/Language.h"
#include "core/Settings.h"
#include "gui/base/GuiHooks.h"
#include "gui/base/ListSort.h"
#include "ui_DlgMap.h"

namespace {

constexpr int ID_RESET = 1111;
constexpr int ID_SELECT_ALL = 1112;
constexpr int ID_ADD = 1162;
constexpr int ID_MODIFY = 1163;
constexpr int ID_DELETE = 203;

// The header labels and the cell lists in LoadRows and ReadFields are written in this order, so a
// new or moved column must change in all of them. COLS is the count.
enum Column { COL_TYPE, COL_HOST, COL_PORT_OUT, COL_SOURCE, COL_PORT_IN, COL_CHANGE_HOST, COLS };
// Longest host text StoreRows keeps, in UTF-16 units; the rest is cut off.
constexpr int HOST_CAPACITY = 261;
constexpr int HIGHEST_PORT = 65535;

const char* TypeText(int type)
{
    switch (type) {
    case PORTMAP_TCP: return "TCP";
    case PORTMAP_UDP: return "UDP";
    // A type outside the known ones shows as HTTP, and because OK reads the cell text back, it is
    // then stored as PORTMAP_HTTP.
    default: return "HTTP";
    }
}

int TypeFromText(const QString& text)
{
    if (text == QLatin1String("TCP"))
        return PORTMAP_TCP;
    if (text == QLatin1String("UDP"))
        return PORTMAP_UDP;
    // Empty text also lands here, which ShowSelectedRow relies on when no row is selected.
    return PORTMAP_HTTP;
}

// A port field is usable when it reads as a number in 1..65535 (leading digits count).
bool IsUsablePort(const QString& text)
{
    // "8080x" passes as 8080. The cell keeps the text as typed, and StoreRows parses it the same
    // way, so it stores 8080.
    const int port = ParseLeadingInt32(text);
    return port > 0 && port <= HIGHEST_PORT;
}

QString Tr(const char* english) { return QString::fromStdString(Translate(english)); }

} // namespace

CDlgMap::CDlgMap(QWidget* parent) : CDlgBasic(parent), m_ui(std::make_unique<Ui::DlgMap>())
{
    m_ui->setupUi(this);
    m_ui->typeCombo->addItem(QStringLiteral("HTTP"));
    // No type is chosen at the start, so ReadFields refuses an entry until the user picks one.
    m_ui->typeCombo->setCurrentIndex(-1);
    auto* list = m_ui->mapList;
    // All labels are translated as one string, so a translation must keep the five bars or the
    // headers shift.
    list->setHorizontalHeaderLabels(
        Tr("Type|Dest Host|Dest Port|Source Host|Local Port|Change Host").split('|'));
    list->verticalHeader()->hide();
    // Host columns share the width; the others fit their header and contents.
    for (int column = 0; column < COLS; ++column)
        list->horizontalHeader()->setSectionResizeMode(
            column, column == COL_HOST || column == COL_SOURCE ? QHeaderView::Stretch
                                                               : QHeaderView::ResizeToContents);
    // Rows are loaded before the signals are connected, so filling the table does not run
    // ShowSelectedRow.
    LoadRows(*g_Settings.Snapshot());
    ApplyTypeRule();

    connect(m_ui->typeCombo, &QComboBox::currentIndexChanged, this, [this] { ApplyTypeRule(); });
    connect(list, &QTableWidget::itemSelectionChanged, this, [this] { ShowSelectedRow(); });
    connect(m_ui->buttonBox, &QDialogButtonBox::accepted, this, &CDlgMap::accept);
    connect(m_ui->buttonBox, &QDialogButtonBox::rejected, this, &CDlgMap::reject);
}

CDlgMap::~CDlgMap() = default;

void CDlgMap::LoadRows(const SettingsData& data)
{
    // The stored count is limited before it is used as an index: a negative count loads nothing,
    // and one above MAX_PORT_MAPS stops at the table's end.
    const int count = std::clamp(data.MapCount, 0, MAX_PORT_MAPS);
    m_ui->mapList->setRowCount(0);
    for (int i = 0; i < count; ++i) {
        const PortMapEntry& entry = data.MapEntries[static_cast<std::size_t>(i)];
        const QStringList cells{QString::fromLatin1(TypeText(entry.Type)),
                                QString::fromStdString(entry.Host),
                                QString::number(entry.PortOut),
                                QString::fromStdString(entry.HostSource),
                                QString::number(entry.PortIn),
                                entry.ChangeHost ? QStringLiteral("1") : QStringLiteral("0")};
        const int row = m_ui->mapList->rowCount();
        m_ui->mapList->insertRow(row);
        for (int column = 0; column < COLS; ++column)
            m_ui->mapList->setItem(row, column, new QTableWidgetItem(cells[column]));
    }
}

void CDlgMap::ApplyTypeRule()
{
    // Compares an index with a type value, so the combo's items must stand in the order of the
    // PORTMAP constants. Index -1 hides the HTTP fields too. Hiding keeps their contents, so they
    // are back when HTTP is chosen again.
    const bool http = m_ui->typeCombo->currentIndex() == PORTMAP_HTTP;
    m_ui->sourceHostEdit->setVisible(http);
    m_ui->sourceHostLabel->setVisible(http);
    m_ui->changeHostCheck->setVisible(http);
}

void CDlgMap::ShowSelectedRow()
{
    auto* list = m_ui->mapList;
    const int row = list->currentRow();
    // The current row can remain set after the selection is gone, so the selected state is tested
    // as well; the first cell stands for the whole row.
    const bool selected = row >= 0 && list->item(row, 0) && list->item(row, 0)->isSelected();
    auto cell = [&](int column) {
        return selected && list->item(row, column) ? list->item(row, column)->text() : QString();
    };
    // An empty area clicked after a selection shows an empty HTTP entry.
    m_ui->typeCombo->setCurrentIndex(TypeFromText(cell(COL_TYPE)));
    m_ui->destHostEdit->setText(cell(COL_HOST));
    m_ui->destPortEdit->setText(cell(COL_PORT_OUT));
    m_ui->sourceHostEdit->setText(cell(COL_SOURCE));
    m_ui->localPortEdit->setText(cell(COL_PORT_IN));
    m_ui->changeHostCheck->setChecked(ParseLeadingInt32(cell(COL_CHANGE_HOST)) != 0);
    // The combo signals only a change of index, so the rule is applied here for the case where the
    // type stays the same.
    ApplyTypeRule();
}

bool CDlgMap::ReadFields(QStringList& cells) const
{
    const int type = m_ui->typeCombo->currentIndex();
    const QString portOut = m_ui->destPortEdit->text();
    const QString portIn = m_ui->localPortEdit->text();
    // On false, cells is left untouched, and AddRow and ModifyRow return without a message. Hosts
    // are not checked and may be empty.
    if (type < 0 || !IsUsablePort(portOut) || !IsUsablePort(portIn))
        return false;
    cells = {QString::fromLatin1(TypeText(type)),
             m_ui->destHostEdit->text(),
             portOut,
             m_ui->sourceHostEdit->text(),
             portIn,
             m_ui->changeHostCheck->isChecked() ? QStringLiteral("1") : QStringLiteral("0")};
    return true;
}

void CDlgMap::AddRow()
{
    QStringList cells;
    if (!ReadFields(cells))
        return;
    auto* list = m_ui->mapList;
    // The table holds a fixed number of maps: say so instead of dropping rows at OK.
    if (list->rowCount() >= MAX_PORT_MAPS) {
        AppMessageBox(this, Tr("No more than 50 port maps can be kept."),
                      BOX_OK | BOX_ICON_WARNING);
        return;
    }
    const int row = list->rowCount();
    list->insertRow(row);
    for (int column = 0; column < COLS; ++column)
        list->setItem(row, column, new QTableWidgetItem(cells[column]));
}

void CDlgMap::ModifyRow()
{
    QStringList cells;
    auto* list = m_ui->mapList;
    const int row = list->currentRow();
    // Only the current row is replaced, even when several are selected.
    if (!ReadFields(cells) || row < 0 || !list->item(row, 0) || !list->item(row, 0)->isSelected())
        return;
    // The table owns its items and deletes the old one when setItem replaces it.
    for (int column = 0; column < COLS; ++column)
        list->setItem(row, column, new QTableWidgetItem(cells[column]));
}

void CDlgMap::DeleteRows()
{
    if (AppMessageBox(this, Tr("Are you sure to delete these items?"),
                      BOX_YES_NO | BOX_ICON_INFORMATION) != BOX_ANSWER_YES)
        return;
    auto* list = m_ui->mapList;
    // Runs from the bottom up, because removing a row moves the later ones up: going down with
    // rows 2 and 3 selected, removing 2 would put the old 3 at 2 and skip it.
    for (int row = list->rowCount() - 1; row >= 0; --row)
        if (list->item(row, 0) && list->item(row, 0)->isSelected())
            list->removeRow(row);
}

void CDlgMap::ResetFields()
{
    // With signals blocked, ApplyTypeRule does not run, so the HTTP fields stay shown or hidden as
    // they were.
    m_ui->typeCombo->blockSignals(true);
    m_ui->typeCombo->setCurrentIndex(-1);
    m_ui->typeCombo->blockSignals(false);
    m_ui->destHostEdit->clear();
    m_ui->destPortEdit->clear();
    m_ui->sourceHostEdit->clear();
    m_ui->localPortEdit->clear();
    m_ui->changeHostCheck->setChecked(false);
}

bool CDlgMap::OnCommand(int commandId)
{
    switch (commandId) {
    case ID_ADD: AddRow(); return true;
    case ID_MODIFY: ModifyRow(); return true;
    case ID_DELETE: DeleteRows(); return true;
    case ID_RESET: ResetFields(); return true;
    case ID_SELECT_ALL:
        m_ui->mapList->selectAll();
        m_ui->mapList->setFocus();
        return true;
    default: return CDlgBasic::OnCommand(commandId);
    }
}

// Depends only on the table's rows; text still in the edit fields is not stored unless Add or
// Modify put it into a row.
void CDlgMap::StoreRows(SettingsData& data) const
{
    auto* list = m_ui->mapList;
    const int count = std::min(list->rowCount(), MAX_PORT_MAPS);
    auto cell = [&](int row, int column) {
        // A missing item reads as empty text, so its cell is still parsed by the same rules.
        return list->item(row, column) ? list->item(row, column)->text() : QString();
    };
    for (int row = 0; row < count; ++row) {
        PortMapEntry& entry = data.MapEntries[static_cast<std::size_t>(row)];
        entry.Type = TypeFromText(cell(row, COL_TYPE));
        entry.Host = cell(row, COL_HOST).left(HOST_CAPACITY).toStdString();
        entry.PortOut = ParseLeadingInt32(cell(row, COL_PORT_OUT));
        entry.HostSource = cell(row, COL_SOURCE).left(HOST_CAPACITY).toStdString();
        entry.PortIn = ParseLeadingInt32(cell(row, COL_PORT_IN));
        entry.ChangeHost = ParseLeadingInt32(cell(row, COL_CHANGE_HOST)) != 0 ? 1 : 0;
    }
    // Entries past the last row are reset so that deleted maps do not linger: with 3 rows, entries
    // 3 and up become default ones.
    for (int row = count; row < MAX_PORT_MAPS; ++row)
        data.MapEntries[static_cast<std::size_t>(row)] = PortMapEntry{};
    data.MapCount = count;
}

void CDlgMap::accept()
{
    // Rows and count are written in a single Modify call.
    g_Settings.Modify([this](SettingsData& data) { StoreRows(data); });
    CDlgBasic::accept();
}
