/*
 * Shows live activity in three lists: log lines, accounts and connected addresses. OnInitDialog
 * fills the lists from the account data and the end of today's log, then a timer calls Refresh,
 * which updates the counts and only the tab in view. Log lines enter through AddLogLine, which
 * also notes each user's latest website on the account tab, and connection lists enter through
 * UpdateConnectionList. m_currentTab is the shared state that decides what is refreshed, copied
 * and addressed by a message.
 */
#include "gui/main/DlgUserInfo.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QIcon>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>

#include "core/Language.h"
#include "gui/base/CommandIds.h"
#include "gui/base/GuiDataAccount.h"
#include "gui/base/GuiHooks.h"
#include "gui/base/ListSort.h"
#include "gui/base/ReportList.h"
#include "gui/base/WindowTranslation.h"
#include "gui/dialogs/DlgNetworkTraffic.h"
#include "gui/dialogs/LogFolder.h"
#include "gui/main/DlgLogAnalysis.h"
#include "gui/main/UserInfoText.h"
#include "platform/NetAddress.h"
#include "ui_DlgUserInfo.h"

namespace {

QString Tr(const char* english) { return QString::fromStdString(Translate(english)); }

// Upper limit of what ShowHistory reads from the log, so a large file does not delay the opening
// of the window.
constexpr int HistoryBytes = 20480;
constexpr int StringLogColumns = 120;
constexpr int StringClearLogs = 122;

enum AccountColumn : int {
    ACCOUNT_NAME = 0,
    ACCOUNT_ADDRESS = 1,
    ACCOUNT_CONNECTIONS = 2,
    ACCOUNT_BANDWIDTH = 3,
    ACCOUNT_BYTES = 4,
    ACCOUNT_WEBSITE = 5,
};

// One direction for every column click on the account list, inverted at each click.
bool g_accountSortAscending = true;

// The opener lives in a function-local static, built at the first call, so it can be set during
// start-up regardless of the order in which globals are initialised. It is empty until
// SetSendMessageOpener fills it.
CDlgUserInfo::SendMessageOpener& SendMessageOpenerSlot()
{
    static CDlgUserInfo::SendMessageOpener opener;
    return opener;
}

// Widths are given in logical column order, so they reach the right column even after the user has
// moved columns about.
void SetDefaultWidths(QTreeWidget* list, std::initializer_list<int> widths)
{
    int column = 0;
    for (const int width : widths)
        list->header()->resizeSection(column++, width);
}

void AlignRight(QTreeWidgetItem* item, std::initializer_list<int> columns)
{
    for (const int column : columns)
        item->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
}

QString KilobytesText(long kilobytes) { return QStringLiteral("%1K").arg(kilobytes); }

// The current row counts only while it is also selected. Qt can keep a current item that has been
// deselected, and commands must not act on a row the user no longer sees as picked. Null for an
// empty list.
QTreeWidgetItem* FocusedSelectedRow(const QTreeWidget* list)
{
    QTreeWidgetItem* item = list->currentItem();
    return item && item->isSelected() ? item : nullptr;
}

} // namespace

CDlgUserInfo::CDlgUserInfo(QWidget* parent)
    : CDlgBasic(parent), m_ui(std::make_unique<Ui::DlgUserInfo>())
{
    m_ui->setupUi(this);
    m_ui->iconLabel->setPixmap(QIcon(QStringLiteral(":/icons/tarvixo.svg")).pixmap(32, 32));
    // The icon label reports no double-clicks by itself, so they are caught in eventFilter.
    m_ui->iconLabel->installEventFilter(this);

    // Only set up here: OnInitDialog starts it and hideEvent stops it.
    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setInterval(REFRESH_MS);
    connect(m_refreshTimer, &QTimer::timeout, this, &CDlgUserInfo::Refresh);

    // The texts stay in English here and are translated in ShowContextMenu just before the menu
    // opens.
    m_rowMenu = new QMenu(this);
    m_rowMenu->addAction(QStringLiteral("&Copy Log"))->setData(ID_COPY_LOG);
    m_rowMenu->addAction(QStringLiteral("Copy &Url"))->setData(ID_COPY_URL);
    AttachMenu(m_rowMenu);

    for (QTreeWidget* list : {LogList(), AccountList(), AddressList()}) {
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
        list->header()->setSectionsMovable(true);
        connect(list, &QWidget::customContextMenuRequested, this,
                [this, list](const QPoint& position) { ShowContextMenu(list, position); });
    }
    // Without clickable sections the header sends no sectionClicked, and sorting would not work.
    AccountList()->header()->setSectionsClickable(true);
    connect(AccountList()->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { OnAccountHeaderClicked(column); });
    connect(m_ui->viewTabs, &QTabWidget::currentChanged, this,
            [this](int tab) { m_currentTab = tab; });
}

CDlgUserInfo::~CDlgUserInfo() = default;

QTreeWidget* CDlgUserInfo::LogList() const { return m_ui->logList; }
QTreeWidget* CDlgUserInfo::AccountList() const { return m_ui->accountList; }
QTreeWidget* CDlgUserInfo::AddressList() const { return m_ui->addressList; }
bool CDlgUserInfo::StopScroll() const { return m_ui->stopScrollBox->isChecked(); }
void CDlgUserInfo::SetStopScroll(bool on) { m_ui->stopScrollBox->setChecked(on); }

// Any number other than the account and IP tabs gives the log list, so callers need no null check.
QTreeWidget* CDlgUserInfo::ListOfTab(int tab) const
{
    switch (tab) {
    case TAB_ACCOUNT: return AccountList();
    case TAB_IP: return AddressList();
    default: return LogList();
    }
}

QTreeWidget* CDlgUserInfo::CurrentList() const { return ListOfTab(m_currentTab); }

void CDlgUserInfo::SelectTab(int tab)
{
    // Set directly because the tab widget sends no currentChanged when the index is already the
    // current one.
    m_currentTab = tab;
    m_ui->viewTabs->setCurrentIndex(tab);
}

void CDlgUserInfo::OnInitDialog()
{
    CDlgBasic::OnInitDialog();
    LogList()->clear();
    AccountList()->clear();
    AddressList()->clear();

    // The headings come first, since setting the labels also settles the number of columns;
    // alignment and widths are applied to those columns afterwards.
    TranslateHeadingsAndTabs();
    for (const int column : {2, 3, 4})
        AccountList()->headerItem()->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
    AddressList()->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    SetDefaultWidths(LogList(), {60, 100, 100, 200});
    SetDefaultWidths(AccountList(), {100, 100, 100, 100, 80, 200});
    SetDefaultWidths(AddressList(), {100, 100, 100});
    // Loaded after the defaults so that saved widths override them. The keys must match those
    // written on ID_OK.
    LoadColumnWidths(LogList()->header(), "UserInfo1");
    LoadColumnWidths(AccountList()->header(), "UserInfo2");
    LoadColumnWidths(AddressList()->header(), "UserInfo3");

    ShowCounts();
    // Accounts go in before the history, because AddLogLine looks for the user's account row to
    // fill in the website; the other way round, the history would find no rows.
    FillAccounts();
    ShowHistory();

    SelectTab(m_currentTab);
    m_refreshTimer->start();
}

// Runs at start and at each language change. It replaces only headings and tab titles, so the rows
// stay as they are.
void CDlgUserInfo::TranslateHeadingsAndTabs()
{
    TranslateListHeader(LogList(), StringLogColumns);
    const QString name = Tr("User Name");
    const QString address = Tr("IP Address");
    AccountList()->setHeaderLabels(
        {name, address, Tr("Connections"), Tr("Bandwidth"), Tr("Bytes"), Tr("Current website")});
    AddressList()->setHeaderLabels({address, Tr("Connections"), Tr("Username")});
    m_ui->viewTabs->setTabText(TAB_LOG, Tr("Log"));
    m_ui->viewTabs->setTabText(TAB_ACCOUNT, Tr("Account"));
    m_ui->viewTabs->setTabText(TAB_IP, Tr("IP"));
}

void CDlgUserInfo::OnLanguageChanged()
{
    CDlgBasic::OnLanguageChanged();
    TranslateHeadingsAndTabs();
}

void CDlgUserInfo::hideEvent(QHideEvent* event)
{
    // A hidden window stops asking the engine for figures.
    m_refreshTimer->stop();
    CDlgBasic::hideEvent(event);
}

void CDlgUserInfo::ShowCounts()
{
    m_ui->connectionCount->setText(QString::number(EngineLink().GetConnectionCount()));
    m_ui->userCount->setText(QString::number(EngineLink().GetUserCount()));
}

// Appends one row per account and does not clear the list itself; OnInitDialog has done so.
// Connections and bandwidth start as "0/0" and "0" and get real figures once Refresh runs with the
// account tab in view.
void CDlgUserInfo::FillAccounts()
{
    std::vector<AccountRecord> accounts;
    g_DataAccount.GetAccounts(accounts);
    for (size_t index = 0; index < accounts.size(); ++index) {
        const AccountRecord& account = accounts[index];
        auto* item = new QTreeWidgetItem(AccountList());
        SetReportCell(item, ACCOUNT_NAME, QString::fromStdString(account.UserName.str()));
        SetReportCell(item, ACCOUNT_ADDRESS,
                      QString::fromStdString(platform::FormatIPv4(account.IPAddressLow)));
        SetReportCell(item, ACCOUNT_CONNECTIONS, QStringLiteral("0/0"));
        SetReportCell(item, ACCOUNT_BANDWIDTH, QStringLiteral("0"));
        SetReportCell(item, ACCOUNT_BYTES,
                      KilobytesText(EngineLink().GetUserTrafficTotalKb(account.UserName.str())));
        AlignRight(item, {ACCOUNT_CONNECTIONS, ACCOUNT_BANDWIDTH, ACCOUNT_BYTES});
        // The position in the account data is kept with the row, because sorting moves rows and
        // the row number then no longer leads to the account.
        item->setData(0, Qt::UserRole, static_cast<qlonglong>(index));
    }
}

// Feeds the end of today's log through AddLogLine, so old lines get the same colouring and website
// update as new ones. Without a readable file the list just starts empty.
void CDlgUserInfo::ShowHistory()
{
    QFile file(QDir(LogFolder()).filePath(TodayLogFileName()));
    if (!file.open(QIODevice::ReadOnly))
        return;
    const qint64 size = file.size();
    // For a file of 50000 bytes reading starts at 29520, which leaves the last 20480. The cut goes
    // by bytes and can fall inside a line. Smaller files are read from the start.
    if (size > HistoryBytes)
        file.seek(size - HistoryBytes);
    const QByteArray tail = file.read(HistoryBytes);
    file.close();
    for (const QString& line :
         LogHistoryLines(std::string_view(tail.constData(), static_cast<size_t>(tail.size()))))
        AddLogLine(line);
}

// The counts are renewed on each tick, the lists only when their tab is in view. The log tab needs
// no polling, as its lines are added one by one. For the IP tab the list is only requested here;
// its rows change in UpdateConnectionList.
void CDlgUserInfo::Refresh()
{
    ShowCounts();
    if (m_currentTab == TAB_ACCOUNT)
        RefreshAccounts();
    else if (m_currentTab == TAB_IP)
        EngineLink().RequestConnectionList();
}

void CDlgUserInfo::RefreshAccounts()
{
    std::vector<AccountRecord> accounts;
    g_DataAccount.GetAccounts(accounts);
    QTreeWidget* list = AccountList();
    for (int row = 0; row < list->topLevelItemCount() && row < static_cast<int>(accounts.size());
         ++row) {
        QTreeWidgetItem* item = list->topLevelItem(row);
        // Uses the index stored by FillAccounts, not the row number. An index outside the current
        // data leaves the row untouched, which prevents reading past the end of the vector.
        const qlonglong index = item->data(0, Qt::UserRole).toLongLong();
        if (index < 0 || index >= static_cast<qlonglong>(accounts.size()))
            continue;
        const AccountRecord& account = accounts[static_cast<size_t>(index)];
        const std::string name = account.UserName.str();
        // Open connections against the account's limit: three open with a limit of ten reads
        // "3/10".
        SetReportCell(item, ACCOUNT_CONNECTIONS,
                      QStringLiteral("%1/%2")
                          .arg(EngineLink().GetUserConnections(name))
                          .arg(account.MaxConn));
        SetReportCell(item, ACCOUNT_BANDWIDTH,
                      QString::number(EngineLink().GetUserBandwidth(name)));
        SetReportCell(item, ACCOUNT_BYTES, KilobytesText(EngineLink().GetUserTrafficTotalKb(name)));
    }
}

void CDlgUserInfo::AddLogLine(const QString& line)
{
    QTreeWidget* list = LogList();
    // Trimming works in batches: once the limit is reached, the oldest rows go until LOG_ROWS_KEPT
    // are left, so not every new line has to remove one. While scrolling is stopped nothing is
    // removed, so the rows being read stay in place; the first line after that catches up.
    if (!StopScroll() && list->topLevelItemCount() >= LOG_ROWS_LIMIT) {
        // takeTopLevelItem passes ownership to the caller, hence the delete.
        while (list->topLevelItemCount() > LOG_ROWS_KEPT)
            delete list->takeTopLevelItem(0);
    }
    const UserInfoLogFields fields = ParseUserInfoLogLine(line);
    // Created without a parent and filled first, then added; from addTopLevelItem on the list owns
    // it.
    auto* item = new QTreeWidgetItem;
    SetReportCell(item, 0, fields.Time);
    SetReportCell(item, 1, fields.User);
    SetReportCell(item, 2, fields.Ip);
    SetReportCell(item, 3, fields.Action);
    item->setData(0, Qt::UserRole, fields.Status);
    ColourRowByStatus(item, fields.Status);
    list->addTopLevelItem(item);

    // A line without an action leaves the account's website alone. Otherwise the first account
    // whose name matches, ignoring case, takes the URL, so a line for "BOB" updates the row "Bob".
    if (!fields.Action.isEmpty()) {
        QTreeWidget* accounts = AccountList();
        for (int row = 0; row < accounts->topLevelItemCount(); ++row) {
            QTreeWidgetItem* account = accounts->topLevelItem(row);
            if (account->text(ACCOUNT_NAME).compare(fields.User, Qt::CaseInsensitive) == 0) {
                SetReportCell(account, ACCOUNT_WEBSITE, UrlOfAction(fields.Action));
                break;
            }
        }
    }
    if (!StopScroll())
        list->scrollToItem(item);
}

// Merges the new list into the rows instead of rebuilding them, so the selection and scroll
// position survive the regular updates. With rows A and B and a new list of B and C, A is deleted,
// B gets its new count and user, and C is appended.
void CDlgUserInfo::UpdateConnectionList(const QString& text)
{
    std::vector<ConnectionListEntry> entries = ParseConnectionList(text);
    // Marks the entries that found their row in the first pass; the second pass appends the rest.
    std::vector<bool> shown(entries.size(), false);
    QTreeWidget* list = AddressList();
    for (int row = 0; row < list->topLevelItemCount();) {
        QTreeWidgetItem* item = list->topLevelItem(row);
        std::uint32_t address = 0;
        auto entry = entries.end();
        // Rows are matched by numeric address. A row whose text does not convert keeps the end
        // iterator and is removed like one that has disconnected.
        if (ConnectionAddressNumber(item->text(0), address))
            entry = std::find_if(entries.begin(), entries.end(), [&](const ConnectionListEntry& e) {
                return e.Address == address;
            });
        if (entry == entries.end()) {
            // The row number is not advanced after a removal, because the next row has moved into
            // its place.
            delete list->takeTopLevelItem(row);
            continue;
        }
        SetReportCell(item, 1, QString::number(entry->Count));
        SetReportCell(item, 2, entry->User);
        shown[static_cast<size_t>(entry - entries.begin())] = true;
        ++row;
    }
    for (size_t index = 0; index < entries.size(); ++index) {
        if (shown[index])
            continue;
        auto* item = new QTreeWidgetItem(list);
        SetReportCell(item, 0, ConnectionAddressText(entries[index].Address));
        SetReportCell(item, 1, QString::number(entries[index].Count));
        SetReportCell(item, 2, entries[index].User);
        AlignRight(item, {1});
    }
}

bool CDlgUserInfo::OnCommand(int commandId)
{
    switch (commandId) {
    case IDC_FLOW_STATS:
        EngineLink().SaveTraffic();
        OpenTrafficStatistics();
        return true;
    case IDC_OPEN_LOGS: OpenLogAnalysis(); return true;
    case IDC_CLEAR_LOGS: ClearLogs(); return true;
    case IDC_SEND_MESSAGE: SendMessage(); return true;
    case ID_COPY_LOG: QApplication::clipboard()->setText(CopyLogText()); return true;
    case ID_COPY_URL: {
        const QString url = CopyUrlText();
        // Setting an empty text would wipe the clipboard, so its content is kept when the row
        // yields no URL.
        if (!url.isEmpty())
            QApplication::clipboard()->setText(url);
        return true;
    }
    case ID_OK:
        // Stored before accept closes the window, under the names OnInitDialog loads them from.
        SaveColumnWidths(LogList()->header(), "UserInfo1");
        SaveColumnWidths(AccountList()->header(), "UserInfo2");
        SaveColumnWidths(AddressList()->header(), "UserInfo3");
        accept();
        return true;
    default: return CDlgBasic::OnCommand(commandId);
    }
}

void CDlgUserInfo::OpenTrafficStatistics()
{
    // Lives on the stack: exec blocks until the window is closed, and it is destroyed on return.
    CDlgNetworkTraffic window;
    window.exec();
}

void CDlgUserInfo::OpenLogAnalysis()
{
    CDlgLogAnalysis window;
    window.exec();
}

void CDlgUserInfo::ClearLogs()
{
    const QString question = QString::fromStdString(TranslateString(StringClearLogs));
    if (AppMessageBox(this, question, BOX_YES_NO | BOX_ICON_QUESTION | BOX_DEFAULT_SECOND) ==
        BOX_ANSWER_NO)
        return;
    QDir folder(LogFolder());
    // Only plain files named like "log1.txt" are removed; other files in the log folder and its
    // subfolders stay.
    for (const QString& file : folder.entryList({QStringLiteral("log*.txt")}, QDir::Files))
        QFile::remove(folder.filePath(file));
    LogList()->clear();
}

// One opener serves all windows of this class; setting a new one replaces it, and an empty one
// makes SendMessage do nothing.
void CDlgUserInfo::SetSendMessageOpener(SendMessageOpener opener)
{
    SendMessageOpenerSlot() = std::move(opener);
}

void CDlgUserInfo::SendMessage()
{
    const QTreeWidgetItem* item = FocusedSelectedRow(CurrentList());
    // The address column is the second on the log and account tabs, the first on the IP tab.
    const int column = m_currentTab == TAB_IP ? 0 : (m_currentTab == TAB_LOG ? 2 : 1);
    // Without a picked row the opener is still called, with an empty address.
    const QString address = item ? item->text(column) : QString();
    if (SendMessageOpenerSlot())
        SendMessageOpenerSlot()(this, address);
}

// Takes the picked row of the tab in view, in logical column order whatever order the user has
// dragged the columns into. Each cell is followed by a tab, including the last one. Without a
// picked row the result is empty.
QString CDlgUserInfo::CopyLogText() const
{
    const QTreeWidget* list = CurrentList();
    const QTreeWidgetItem* item = FocusedSelectedRow(list);
    if (!item)
        return {};
    QString text;
    for (int column = 0; column < list->columnCount(); ++column)
        text += item->text(column) + '\t';
    return text;
}

QString CDlgUserInfo::CopyUrlText() const
{
    // Reads the log list whichever tab is in view, since the action text that holds the URL is
    // found there.
    const QTreeWidgetItem* item = FocusedSelectedRow(LogList());
    return item ? UrlOfAction(item->text(3)) : QString();
}

void CDlgUserInfo::ShowContextMenu(QTreeWidget* list, const QPoint& position)
{
    // Both menu commands work on a picked row, so without one no menu appears.
    if (!FocusedSelectedRow(list))
        return;
    TranslateMenu(m_rowMenu);
    // The position is relative to the list's viewport, not the widget with its header, so it is
    // mapped from there.
    m_rowMenu->popup(list->viewport()->mapToGlobal(position));
}

void CDlgUserInfo::OnAccountHeaderClicked(int column)
{
    ListSortContext context;
    context.List = AccountList();
    context.Column = column;
    context.Ascending = g_accountSortAscending;
    context.Type = column == ACCOUNT_ADDRESS                                  ? LIST_SORT_IPV4
                   : column >= ACCOUNT_CONNECTIONS && column <= ACCOUNT_BYTES ? LIST_SORT_INTEGER
                                                                              : LIST_SORT_TEXT;
    SortListRows(context);
    // The direction is shared by all columns and outlives the window: if a click on the name sorts
    // ascending, the next click sorts descending even on another column.
    g_accountSortAscending = !g_accountSortAscending;
}

// A double-click on the icon steps through the tabs and starts again at 0 after tab 2; with Ctrl
// held it opens the log folder. Returning true ends the event here, and everything else goes to
// the base class.
bool CDlgUserInfo::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_ui->iconLabel && event->type() == QEvent::MouseButtonDblClick) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->modifiers() & Qt::ControlModifier)
            ShellOpen(LogFolder() + '/');
        else
            SelectTab((m_currentTab + 1) % 3);
        return true;
    }
    return CDlgBasic::eventFilter(watched, event);
}

void ShowConnectionInformation(CDlgUserInfo& window) { window.exec(); }

// Returns only when the window has been closed.
void ShowLogAnalysis(QWidget* parent)
{
    CDlgLogAnalysis window(parent);
    window.exec();
}
