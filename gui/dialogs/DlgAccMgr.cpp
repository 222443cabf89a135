/*
 * Lists the accounts and lets the user add, change, delete, sort, import and export them. The
 * dialog works on its own copies of the accounts, schedules and filters from g_DataAccount, and
 * accept() writes them back, saves the file and then tells the engine. A row carries the position
 * of its account in m_accounts, which keeps the two linked when the list is sorted, so code that
 * reorders or removes accounts has to renumber the rows. The account editor and the scan dialog
 * get copies as well and report through accountChanged, after which their lists are taken back.
 * The permission and authentication selectors are an exception: opening the editor or the scan
 * already puts them into the store in memory.
 */
#include "gui/dialogs/DlgAccMgr.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>
#include <set>

#include "accounts/AccountFieldText.h"
#include "accounts/AccountTransferFile.h"
#include "accounts/ListIndexRemap.h"
#include "accounts/WindowsAccountSync.h"
#include "core/Language.h"
#include "core/ProgramHelpers.h"
#include "core/Settings.h"
#include "gui/base/BindAddressRepair.h"
#include "gui/base/ControlId.h"
#include "gui/base/GuiDataAccount.h"
#include "gui/base/GuiHooks.h"
#include "gui/base/ListSort.h"
#include "gui/base/ReportList.h"
#include "gui/dialogs/AccountListEditors.h"
#include "gui/dialogs/DlgAcc.h"
#include "gui/dialogs/DlgAutoScan.h"
#include "gui/dialogs/DlgDomain.h"
#include "gui/dialogs/DlgMessage.h"
#include "gui/dialogs/DlgNetworkTraffic.h"
#include "gui/dialogs/DlgOption.h"
#include "platform/AtomicFile.h"
#include "ui_DlgAccMgr.h"

namespace {

constexpr int StringColumns = 102;
constexpr int StringDeleteQuestion = 118;
constexpr int StringPermitCategories = 123;
constexpr int StringAuthTypes = 124;
constexpr const char* WidthKey = "Account";
constexpr const char* OpenFailed = "Open file failed!";
// Wide enough for an address range, a MAC and a date and time.
constexpr int DefaultWidths[ACCOUNT_COLUMN_COUNT] = {100, 190, 100, 90,  130, 60,
                                                     60,  110, 140, 100, 110, 100};
// The controls that only make sense while accounts decide who may use the proxy.
constexpr int AccountControls[] = {1107, 1162, 1163, 203, 1113, 1164, 1144, 1042, 1168};

// One direction for every column, turned at each click, as the list always sorted.
bool g_sortAscending = true;

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Empty pieces at the end are dropped and those in between stay, so "A||B|" gives "A", "" and "B"
// and later names keep their column.
QStringList SplitPieces(const std::string& text)
{
    QStringList pieces = Q(text).split('|');
    while (!pieces.isEmpty() && pieces.last().isEmpty())
        pieces.removeLast();
    return pieces;
}

// Counts need a numeric sort, as text would put "10" before "9"; addresses have the same trouble
// within their parts.
int ColumnSortType(int column)
{
    if (column == ACCOUNT_COLUMN_IP)
        return LIST_SORT_IPV4;
    if (column == ACCOUNT_COLUMN_CONNECTIONS || column == ACCOUNT_COLUMN_BANDWIDTH)
        return LIST_SORT_INTEGER;
    return LIST_SORT_TEXT;
}

// The position in m_accounts, which differs from the row number as soon as the list is sorted.
int ItemIndex(const QTreeWidgetItem* item) { return item->data(0, Qt::UserRole).toInt(); }

// The reason is optional; when it is empty just the general message appears.
void ShowOpenFailed(QWidget* owner, const std::string& why)
{
    QString text = QString::fromLatin1(OpenFailed);
    if (!why.empty())
        text += '\n' + Q(why);
    AppMessageBox(owner, text, BOX_OK | BOX_ICON_INFORMATION);
}

} // namespace

// The two child dialogs are created once and reused for each run. They get no Qt parent because
// the unique_ptr members delete them.
CDlgAccMgr::CDlgAccMgr(QWidget* parent)
    : CDlgBasic(parent), m_ui(std::make_unique<Ui::DlgAccMgr>()),
      m_editor(std::make_unique<CDlgAcc>()), m_scan(std::make_unique<CDlgAutoScan>())
{
    m_ui->setupUi(this);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    g_DataAccount.GetAccounts(m_accounts);
    g_DataAccount.GetTimeSchedules(m_schedules);
    g_DataAccount.GetWebFilters(m_filters);

    QTreeWidget* list = m_ui->accountList;
    // Cut to the known columns, since a further label would add a column to the list.
    list->setHeaderLabels(SplitPieces(TranslateString(StringColumns)).mid(0, ACCOUNT_COLUMN_COUNT));
    list->header()->setMinimumSectionSize(20);
    for (int column = 0; column < ACCOUNT_COLUMN_COUNT; ++column)
        list->setColumnWidth(column, DefaultWidths[column]);
    // Runs after the default widths are set, so that widths kept from an earlier session replace
    // them.
    LoadColumnWidths(list->header(), WidthKey);
    list->header()->setSectionsClickable(true);
    list->header()->setStretchLastSection(false);
    connect(list->header(), &QHeaderView::sectionClicked, this, &CDlgAccMgr::OnColumnClick);
    // Mouse events of an item view arrive at its viewport, so a filter on the list itself would
    // miss the clicks.
    list->viewport()->installEventFilter(this);
    m_ui->userCountText->installEventFilter(this);

    // activated reports the user's choice but not setCurrentIndex, so setting the combos from code
    // does not run these handlers.
    connect(m_ui->permitCombo, &QComboBox::activated, this, [this] { OnPermitCategoryChanged(); });
    connect(m_ui->authTypeCombo, &QComboBox::activated, this, [this] { ReadDialogData(); });
    connect(m_editor.get(), &CDlgAcc::accountChanged, this, &CDlgAccMgr::TakeEditorLists);
    // The scan dialog works on accounts alone, so schedules and filters stay as they are.
    connect(m_scan.get(), &CDlgAutoScan::accountChanged, this, [this](int index) {
        m_accounts = m_scan->Accounts();
        RefreshRow(index);
    });

    // The model doubles as the index of the permission combo, which has two entries, so a stored
    // value other than PERMIT_ALL is shown as PERMIT_ONLY.
    m_authModel = g_DataAccount.GetAuthModel() == PERMIT_ALL ? PERMIT_ALL : PERMIT_ONLY;
    m_authType = g_DataAccount.GetAuthType();
    m_ntUserAuth = g_DataAccount.GetNTUserAuth();
    m_ntDomain = g_DataAccount.GetNTDomain();
    m_ui->permitCombo->addItems(SplitPieces(TranslateString(StringPermitCategories)).mid(0, 2));
    m_ui->permitCombo->setCurrentIndex(m_authModel);
    m_ui->domainAuthBox->setChecked(m_ntUserAuth != 0);
    m_ui->domainButton->setEnabled(m_ntUserAuth != 0);
    m_ui->domainAuthBox->setEnabled(IsWindowsNT());
    RebuildRows();
    ApplyPermitCategory();
}

CDlgAccMgr::~CDlgAccMgr() = default;

QTreeWidget* CDlgAccMgr::List() const { return m_ui->accountList; }

void CDlgAccMgr::OnInitDialog()
{
    CDlgBasic::OnInitDialog();
    // Outgoing addresses the host no longer has are repaired in the account file; the lists
    // are then taken again, so OK does not write the old addresses back.
    std::vector<std::uint32_t> host;
    for (const QString& address : CDlgOption::HostAddressTexts())
        host.push_back(platform::ParseDottedIPv4(address.toStdString()));
    // The repair compares against the host's own addresses, turned into numbers above. Only the
    // accounts are fetched again; the schedules and filters taken in the constructor remain.
    if (RepairBindAddresses(host)) {
        g_DataAccount.Load();
        g_DataAccount.GetAccounts(m_accounts);
        RebuildRows();
    }
    g_Settings.Load();
}

// The entry's position is the authentication type. Five names come from the language text and "IP
// + MAC" follows them as type 5. A type outside the list leaves the combo blank, which
// ReadDialogData then reads as -1.
void CDlgAccMgr::FillAuthTypes()
{
    QComboBox* combo = m_ui->authTypeCombo;
    combo->clear();
    combo->addItems(SplitPieces(TranslateString(StringAuthTypes)).mid(0, 5));
    combo->addItem(QStringLiteral("IP + MAC"));
    combo->setCurrentIndex(m_authType >= 0 && m_authType < combo->count() ? m_authType : -1);
}

// Copies the selectors into the members without touching the store. Handlers call it before they
// rely on m_authModel or m_ntUserAuth, which may lag behind the controls until then.
void CDlgAccMgr::ReadDialogData()
{
    m_authModel = m_ui->permitCombo->currentIndex();
    m_authType = m_ui->authTypeCombo->currentIndex();
    m_ntUserAuth = m_ui->domainAuthBox->isChecked() ? 1 : 0;
}

// Fills the authentication combo again from m_authType, so ReadDialogData has to run first when
// the user may have changed that combo; otherwise the choice would fall back to the older value.
void CDlgAccMgr::ApplyPermitCategory()
{
    FillAuthTypes();
    const bool accounts = m_authModel != PERMIT_ALL;
    for (int id : AccountControls)
        if (QWidget* control = FindControl(this, id))
            control->setEnabled(accounts);
}

void CDlgAccMgr::OnPermitCategoryChanged()
{
    ReadDialogData();
    ApplyPermitCategory();
}

// Writes the texts and the account's position together, so a row always refers to the account it
// shows. Schedule and filter names are looked up in the lists passed along, which must match the
// positions held by the account.
void CDlgAccMgr::FillRow(QTreeWidgetItem* item, int index)
{
    const std::vector<std::string> cells =
        AccountRowTexts(m_accounts[index], m_schedules, m_filters);
    item->setData(0, Qt::UserRole, index);
    for (int column = 0; column < ACCOUNT_COLUMN_COUNT; ++column)
        SetReportCell(item, column, Q(cells[column]));
}

// Rows come back in the order of m_accounts, so a sort made by the user and the selection are
// lost. Use RefreshCells where they should survive.
void CDlgAccMgr::RebuildRows()
{
    QTreeWidget* list = m_ui->accountList;
    list->clear();
    for (int index = 0; index < static_cast<int>(m_accounts.size()); ++index)
        FillRow(new QTreeWidgetItem(list), index);
    ShowUserCount();
}

void CDlgAccMgr::ShowUserCount()
{
    m_ui->userCountText->setText(QString::number(m_ui->accountList->topLevelItemCount()));
}

// Updates the row of one account, or adds the row when the account is new. The row is searched by
// its stored position because sorting may have moved it. With 5 rows, a new account 5 is inserted
// at the end. A position outside m_accounts is ignored.
void CDlgAccMgr::RefreshRow(int index)
{
    if (index < 0 || index >= static_cast<int>(m_accounts.size()))
        return;
    QTreeWidget* list = m_ui->accountList;
    QTreeWidgetItem* row = nullptr;
    for (int i = 0; i < list->topLevelItemCount() && !row; ++i)
        if (ItemIndex(list->topLevelItem(i)) == index)
            row = list->topLevelItem(i);
    if (!row) {
        row = new QTreeWidgetItem;
        list->insertTopLevelItem(std::min(index, list->topLevelItemCount()), row);
    }
    FillRow(row, index);
    m_ui->newButton->setEnabled(m_authModel != PERMIT_ALL);
    ShowUserCount();
}

// The three lists are taken together because accounts refer to schedules and filters by position;
// a mix of old and new lists could point at other entries.
void CDlgAccMgr::TakeEditorLists(int index)
{
    m_accounts = m_editor->Accounts();
    m_schedules = m_editor->Schedules();
    m_filters = m_editor->Filters();
    RefreshRow(index);
}

// Reads the cells as displayed, in the current sort order and including edits that are not saved
// yet. The CSV export and the MAC list are both built from this.
std::vector<std::vector<std::string>> CDlgAccMgr::RowTexts() const
{
    std::vector<std::vector<std::string>> rows;
    const QTreeWidget* list = m_ui->accountList;
    rows.reserve(static_cast<std::size_t>(list->topLevelItemCount()));
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        std::vector<std::string> cells;
        cells.reserve(ACCOUNT_COLUMN_COUNT);
        for (int column = 0; column < ACCOUNT_COLUMN_COUNT; ++column)
            cells.push_back(list->topLevelItem(i)->text(column).toStdString());
        rows.push_back(std::move(cells));
    }
    return rows;
}

// Qt's current item need not be selected, for instance after a Ctrl+click has deselected it, so
// both conditions are tested. Returns null when no row qualifies.
QTreeWidgetItem* CDlgAccMgr::FocusedSelectedRow() const
{
    QTreeWidgetItem* item = m_ui->accountList->currentItem();
    return item && item->isSelected() ? item : nullptr;
}

// Changes the store in memory and leaves the file alone. It has to precede the editor, which
// presets a new account from the store's authentication type.
void CDlgAccMgr::WriteSelectorsToStore()
{
    ReadDialogData();
    g_DataAccount.SetAuthModel(m_authModel);
    g_DataAccount.SetAuthType(m_authType);
}

void CDlgAccMgr::OnNew()
{
    WriteSelectorsToStore();
    if (g_DataAccount.GetAuthModel() == PERMIT_ALL)
        return;
    // An index equal to the list's size asks the editor for a new record. What exec returns is not
    // needed: stored records arrive through accountChanged while the editor is still open, even if
    // it is then cancelled.
    m_editor->SetLists(m_accounts, m_schedules, m_filters, static_cast<int>(m_accounts.size()));
    m_editor->exec();
}

void CDlgAccMgr::OnEdit()
{
    WriteSelectorsToStore();
    if (g_DataAccount.GetAuthModel() == PERMIT_ALL)
        return;
    const QTreeWidgetItem* row = FocusedSelectedRow();
    if (!row)
        return;
    // Passes the account's position rather than the row number, which may differ after sorting.
    m_editor->SetLists(m_accounts, m_schedules, m_filters, ItemIndex(row));
    m_editor->exec();
}

// Removes the selected accounts from the dialog's copy; the file keeps them until OK.
void CDlgAccMgr::OnDelete()
{
    ReadDialogData();
    QTreeWidget* list = m_ui->accountList;
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    if (selected.isEmpty())
        return;
    if (AppMessageBox(this, Q(TranslateString(StringDeleteQuestion)),
                      BOX_YES_NO | BOX_ICON_QUESTION | BOX_DEFAULT_SECOND) != BOX_ANSWER_YES)
        return;
    // Sorted from high to low, so an erase does not shift the positions still to be erased.
    // Deleting 1 and 3 of five accounts erases 3 first, then 1.
    std::set<int, std::greater<>> doomed;
    for (const QTreeWidgetItem* row : selected)
        doomed.insert(ItemIndex(row));
    ListIndexRemap remap(static_cast<int>(m_accounts.size()));
    for (int index : doomed) {
        remap.Remove(index);
        m_accounts.erase(m_accounts.begin() + index);
    }
    // Deleting an item also takes it out of the list, so the loop below meets just the surviving
    // rows. Their positions were read above, before the items went away.
    qDeleteAll(selected);
    const std::vector<int> oldToNew = remap.OldToNew();
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = list->topLevelItem(i);
        // The surviving rows are renumbered to match the shortened list. In the example above the
        // rows holding 0, 2 and 4 must now hold 0, 1 and 2.
        row->setData(0, Qt::UserRole, oldToNew[ItemIndex(row)]);
    }
    m_ui->newButton->setEnabled(m_authModel != PERMIT_ALL);
    ShowUserCount();
}

void CDlgAccMgr::OnSelectAll()
{
    m_ui->accountList->selectAll();
    m_ui->accountList->setFocus();
}

// The scan gets a copy of the accounts; what it stores comes back through the accountChanged
// handler set up in the constructor.
void CDlgAccMgr::OnAutoScan()
{
    WriteSelectorsToStore();
    m_scan->SetAccounts(m_accounts);
    m_scan->exec();
}

void CDlgAccMgr::OnWebFilter()
{
    int shown = -1;
    // The 0 is the entry passed as the current one. The accounts go along because their filter
    // positions have to follow when entries move or vanish, and the rows then need new texts.
    if (EditWebFilters(m_filters, m_accounts, 0, shown))
        RefreshCells();
}

void CDlgAccMgr::OnTimeSchedule()
{
    int shown = -1;
    if (EditTimeSchedules(m_schedules, m_accounts, 0, shown))
        RefreshCells();
}

void CDlgAccMgr::RefreshCells()
{
    // The accounts followed their entries to new positions; the names in the rows follow too.
    QTreeWidget* list = m_ui->accountList;
    // Each row keeps its place and its account, so sorting and selection are preserved.
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        FillRow(list->topLevelItem(i), ItemIndex(list->topLevelItem(i)));
}

void CDlgAccMgr::OnFlowStats()
{
    EngineLink().SaveTraffic();
    ShowTrafficStatistics(nullptr);
}

void CDlgAccMgr::OnColumnClick(int column)
{
    ListSortContext context;
    context.List = m_ui->accountList;
    context.Column = column;
    context.Ascending = g_sortAscending;
    context.Type = ColumnSortType(column);
    // Turned after its value was copied, so the first click sorts ascending. A click on a
    // different column carries on the alternation instead of starting over.
    g_sortAscending = !g_sortAscending;
    SortListRows(context);
}

// Uses the current row even when it is not selected, and passes the text of its name column.
// Without a current row the field starts empty.
void CDlgAccMgr::OpenSendMessage()
{
    const QTreeWidgetItem* row = m_ui->accountList->currentItem();
    CDlgMessage message;
    message.SetClientAddress(row ? row->text(ACCOUNT_COLUMN_NAME) : QString());
    message.exec();
}

// Ctrl opens the message dialog. Otherwise a row that is current and selected is edited, and
// without one a new account is started.
void CDlgAccMgr::OnListDoubleClick(bool withControl)
{
    if (withControl) {
        OpenSendMessage();
        return;
    }
    if (FocusedSelectedRow())
        OnEdit();
    else
        OnNew();
}

bool CDlgAccMgr::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_ui->accountList->viewport()) {
        // The cast is valid for mouse events alone, so other events give a null pointer and count
        // as having no Ctrl key.
        const auto* mouse = event->type() == QEvent::MouseButtonDblClick ||
                                    event->type() == QEvent::MouseButtonPress
                                ? static_cast<QMouseEvent*>(event)
                                : nullptr;
        // Copied into a plain bool because the event no longer exists when the queued call runs.
        const bool withControl = mouse && (mouse->modifiers() & Qt::ControlModifier);
        // After the list has taken the click (focus and selection), on its own turn of the loop.
        if (event->type() == QEvent::MouseButtonDblClick)
            QMetaObject::invokeMethod(
                this, [this, withControl] { OnListDoubleClick(withControl); },
                Qt::QueuedConnection);
        // withControl is true only when mouse is not null, so testing it first makes the access to
        // the button valid.
        if (event->type() == QEvent::MouseButtonPress && withControl &&
            mouse->button() == Qt::RightButton)
            QMetaObject::invokeMethod(
                this, [this] { OpenSendMessage(); }, Qt::QueuedConnection);
    }
    if (watched == m_ui->userCountText && event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // A double click on the user count writes the MAC list. True ends the handling here,
        // whereas the list's clicks above go on to the list.
        WriteMacList();
        return true;
    }
    return CDlgBasic::eventFilter(watched, event);
}

std::vector<std::string> CDlgAccMgr::ColumnNames() const
{
    std::vector<std::string> names;
    for (const QString& name : SplitPieces(TranslateString(StringColumns)))
        names.push_back(name.toStdString());
    return names;
}

// The two formats have different sources. CSV is built from the rows on screen, with unsaved edits
// and the current sort order, while the ini export copies the account file from disk and so holds
// the state of the last save.
void CDlgAccMgr::OnExport()
{
    const QString csvFilter = QStringLiteral("CSV Files (*.csv)");
    QString chosenFilter;
    const QString path = AskSaveFileName(this, QStringLiteral("AccInfo.ini"),
                                         QStringLiteral("Account File(*.ini);;") + csvFilter +
                                             QStringLiteral(";;All Files (*)"),
                                         QString(), &chosenFilter);
    if (path.isEmpty())
        return;
    // The choice is recognised by the exact filter text, which is why the same string is used for
    // the dialog and for this comparison.
    if (chosenFilter == csvFilter) {
        const std::string csv = BuildAccountCsv(ColumnNames(), RowTexts());
        if (!platform::WriteFileAtomic(CsvExportPath(path.toStdString()), csv, 0644))
            ShowOpenFailed(this, {});
        return;
    }
    const std::string failure =
        CopyAccountFile(g_DataAccount.AccountFilePath(), path.toStdString());
    if (!failure.empty())
        ShowOpenFailed(this, failure);
}

// The import goes into the store, and the dialog then replaces its own lists with the store's, so
// edits not yet saved are dropped. After a failure the dialog's lists stay as they were.
void CDlgAccMgr::OnImport()
{
    const QString path = GetOpenFileName(this, QStringLiteral("AccInfo.ini"),
                                         QStringLiteral("Account File(*.ini);;All Files (*)"));
    if (path.isEmpty())
        return;
    const std::string failure = ImportAccountFile(path.toStdString(), g_DataAccount);
    if (!failure.empty()) {
        ShowOpenFailed(this, failure);
        return;
    }
    g_DataAccount.GetAccounts(m_accounts);
    g_DataAccount.GetTimeSchedules(m_schedules);
    g_DataAccount.GetWebFilters(m_filters);
    m_authModel = g_DataAccount.GetAuthModel() == PERMIT_ALL ? PERMIT_ALL : PERMIT_ONLY;
    m_authType = g_DataAccount.GetAuthType();
    m_ntUserAuth = g_DataAccount.GetNTUserAuth();
    // Setting the combo does not run its handler, so ApplyPermitCategory is called explicitly
    // below, once m_authType holds the imported value.
    m_ui->permitCombo->setCurrentIndex(m_authModel);
    m_ui->domainAuthBox->setChecked(m_ntUserAuth != 0);
    m_ui->domainButton->setEnabled(m_ntUserAuth != 0);
    RebuildRows();
    ApplyPermitCategory();
}

// Writes name, IP and MAC of the displayed rows to a text file in the program folder and then
// opens that folder. If the file cannot be written, nothing is opened.
void CDlgAccMgr::WriteMacList()
{
    std::vector<std::vector<std::string>> rows;
    for (const std::vector<std::string>& cells : RowTexts())
        rows.push_back(
            {cells[ACCOUNT_COLUMN_NAME], cells[ACCOUNT_COLUMN_IP], cells[ACCOUNT_COLUMN_MAC]});
    const std::string folder = GetAppDir();
    if (!platform::WriteFileAtomic(folder + "/MACAddress.txt", BuildMacList(rows), 0644))
        return;
    ShellOpen(Q(folder) + '/');
}

// Clearing the box removes the Windows accounts from the dialog's copy at once; the file follows
// at OK. The rows are rebuilt because the removal shifts the positions they hold.
void CDlgAccMgr::OnDomainUserAuth()
{
    ReadDialogData();
    m_ui->domainButton->setEnabled(m_ntUserAuth != 0);
    if (!m_ntUserAuth)
        RemoveWindowsAccounts(m_accounts);
    RebuildRows();
}

std::unique_ptr<CDlgDomain> CDlgAccMgr::MakeDomainDialog()
{
    return std::make_unique<CDlgDomain>();
}

void CDlgAccMgr::OnDomain()
{
    std::vector<std::string> users;
    std::vector<std::string> groups;
    ListWindowsAccounts(m_accounts, users, groups);
    auto toList = [](const std::vector<std::string>& names) {
        QStringList list;
        for (const std::string& name : names)
            list.append(Q(name));
        return list;
    };
    std::unique_ptr<CDlgDomain> dialog = MakeDomainDialog();
    dialog->SetInput(Q(m_ntDomain), toList(users), toList(groups));
    if (dialog->exec() != QDialog::Accepted)
        return;
    // The two vectors are used twice: first for the names handed to the dialog, now for the names
    // chosen in it. If the dialog is not accepted, this point is not reached and the accounts and
    // the domain stay unchanged.
    users.clear();
    groups.clear();
    for (const QString& name : dialog->Users())
        users.push_back(name.toStdString());
    for (const QString& name : dialog->Groups())
        groups.push_back(name.toStdString());
    SyncWindowsAccounts(m_accounts, users, groups);
    m_ntDomain = dialog->Domain().toStdString();
    // Needed because the sync may add or remove accounts, after which the old rows would hold
    // wrong positions.
    RebuildRows();
}

// Writes the dialog's state into the store and saves it. The engine is told only after a
// successful save, and the dialog closes last; after a failed save it stays open.
void CDlgAccMgr::accept()
{
    ReadDialogData();
    g_DataAccount.SetAuthModel(m_authModel);
    g_DataAccount.SetAuthType(m_authType);
    g_DataAccount.SetNTUserAuth(m_ntUserAuth);
    g_DataAccount.SetNTDomain(m_ntDomain);
    // The file lists the accounts as the list shows them.
    std::vector<AccountRecord> ordered;
    ordered.reserve(m_accounts.size());
    // Rows holding 2, 0 and 1 give the order account 2, account 0, account 1.
    for (int i = 0; i < m_ui->accountList->topLevelItemCount(); ++i)
        ordered.push_back(m_accounts[ItemIndex(m_ui->accountList->topLevelItem(i))]);
    m_accounts = std::move(ordered);
    // The rows still hold positions in the old order. They are renumbered here, before the save,
    // because the dialog stays open if the save fails and must go on working with the reordered
    // list.
    RebuildRows();
    g_DataAccount.SetAccounts(m_accounts);
    g_DataAccount.SetWebFilters(m_filters);
    g_DataAccount.SetTimeSchedules(m_schedules);
    if (!g_DataAccount.Save()) {
        // Nothing was written: the engine keeps its accounts and the edits stay here.
        AppMessageBox(this, Q(Translate("The account file could not be saved.")),
                      BOX_OK | BOX_ICON_WARNING);
        return;
    }
    EngineLink().AccountsChanged();
    // The settings are saved before the engine is asked to load them again.
    g_Settings.Save();
    EngineLink().ReloadSettings();
    SaveColumnWidths(m_ui->accountList->header(), WidthKey);
    CDlgBasic::accept();
}

// The ids are valid within this dialog only: 1122 is the domain box here but the password switch
// in the account editor, and 1164 is a button here but the filter combo there.
bool CDlgAccMgr::OnCommand(int commandId)
{
    switch (commandId) {
    case 1162: OnNew(); return true;
    case 1163: OnEdit(); return true;
    case 203: OnDelete(); return true;
    case 1168: OnSelectAll(); return true;
    case 1144: OnAutoScan(); return true;
    case 1164: OnWebFilter(); return true;
    case 1113: OnTimeSchedule(); return true;
    case 1111: OnFlowStats(); return true;
    case 1112: OnExport(); return true;
    case 1114: OnImport(); return true;
    case 1122: OnDomainUserAuth(); return true;
    case 1131: OnDomain(); return true;
    default: return CDlgBasic::OnCommand(commandId);
    }
}
