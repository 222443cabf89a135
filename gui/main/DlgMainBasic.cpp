/*
 * Runs the main window from its first showing to the end of the program. OnInitDialog puts up the
 * toolbar, links to the engine and starts the timer that looks after the tray icon. From then on
 * toolbar clicks, Enter and Esc meet in OnCommand, while engine events are queued by
 * OnControlEvent to DispatchEngineEvent, which hands them to virtual handlers. Closing and exiting
 * lead to OnOK, which sets m_ending; the tray, minimise and close handling check that flag so that
 * nothing revives the icon during shutdown.
 */
#include "gui/main/DlgMainBasic.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLayout>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QToolBar>
#include <QUrl>

#include <cstdio>

#include "core/ConnectionPool.h"
#include "core/ControlProtocol.h"
#include "core/Language.h"
#include "core/ProgramHelpers.h"
#include "gui/base/CommandIds.h"
#include "gui/base/ControlId.h"
#include "gui/base/GuiHooks.h"
#include "gui/base/MessageBoxDelay.h"
#include "gui/base/UpdateCheck.h"
#include "gui/base/WindowTranslation.h"
#include "gui/main/WndSplash.h"
#include "platform/IniFile.h"
#include "shell/NTService.h"

#include <QLabel>

namespace {

constexpr int TRAY_TICK_MS = 1000;
constexpr int TRAY_TIP_MAX = 127;
constexpr const char* DEFAULT_WINDOW_SIZE = "800,518";
constexpr const char* DEFAULT_HOME_PAGE = "https://tarvixo.example/";

QString Tr(const char* english) { return QString::fromStdString(Translate(english)); }

// Named after the running executable, so a renamed program keeps a window size of its own, while
// the home page comes from the fixed Tarvixo.ini.
std::string WindowSizeFile() { return AppFile(GetExeBaseName() + ".ini"); }

} // namespace

QString HomePageUrl()
{
    return QString::fromStdString(platform::IniFile::GetProfileString(
        AppFile("Tarvixo.ini"), "System", "HomePage", DEFAULT_HOME_PAGE));
}

CDlgMainBasic::CDlgMainBasic(QWidget* parent) : CDlgBasic(parent)
{
    setWindowIcon(QIcon(QStringLiteral(":/icons/tarvixo.svg")));
    // The tray icon itself comes once the window is up (EnsureTrayIcon): reaching a tray may
    // take the desktop's session bus, and the window never waits for that.
    BuildTrayMenu();
    // Only prepared here; OnInitDialog starts it. Each tick runs EnsureTrayIcon, so a tray that
    // appears late is still picked up within about a second.
    m_trayTimer.setInterval(TRAY_TICK_MS);
    connect(&m_trayTimer, &QTimer::timeout, this, &CDlgMainBasic::EnsureTrayIcon);
}

CDlgMainBasic::~CDlgMainBasic()
{
    // The sink pointer is cleared only if it still names this window. Had another window
    // registered meanwhile, the exchange fails and that registration stays. The local variable is
    // needed because the exchange compares against the interface pointer and writes the found
    // value back into it.
    IControlEventSink* self = this;
    g_ServiceControlClient.Window.compare_exchange_strong(self, nullptr);
}

void CDlgMainBasic::BuildTrayMenu()
{
    m_trayMenu = new QMenu(this);
    const struct {
        int id;
        const char* text;
    } items[] = {{ID_DIALUP, "&Dial-up"}, {ID_DISCONNECT, "D&isconnect"}, {ID_EXIT, "&Exit"}};
    for (const auto& item : items) {
        if (item.id == ID_EXIT)
            m_trayMenu->addSeparator();
        // The command id travels in the action's data, the same way the toolbar's actions carry
        // theirs.
        m_trayMenu->addAction(QString::fromUtf8(item.text))->setData(item.id);
    }
    // Translated each time it opens: the language may have changed since.
    connect(m_trayMenu, &QMenu::aboutToShow, this, [this] { TranslateMenu(m_trayMenu); });
    AttachMenu(m_trayMenu);
}

void CDlgMainBasic::CreateTrayIcon()
{
    m_tray = new QSystemTrayIcon(windowIcon(), this);
    connect(m_tray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Trigger is the plain click; the context menu is opened by Qt itself.
                if (reason == QSystemTrayIcon::Trigger)
                    ShowFromTray();
            });
    m_tray->setContextMenu(m_trayMenu);
    emit trayIconCreated();
}

void CDlgMainBasic::OnInitDialog()
{
    CDlgBasic::OnInitDialog();
    CWndSplash::ShowSplashScreen(this);
    CreateToolbar();
    StartEngineLink();
    // The updater runs as a process of its own: the window never waits for the network.
    CheckForUpdate(2);
    // After the window is on its way to the screen.
    QTimer::singleShot(0, this, &CDlgMainBasic::EnsureTrayIcon);
    m_trayTimer.start();
}

void CDlgMainBasic::StartEngineLink()
{
    g_ConnectionPool.Init();
    g_ServiceControlClient.Start(this);
}

void CDlgMainBasic::CreateToolbar()
{
    // Does nothing without a placeholder, and a second call keeps the toolbar already made.
    QWidget* placeholder = FindControl(this, IDC_TOOLBAR_PLACEHOLDER);
    if (!placeholder || m_toolbar)
        return;
    m_toolbar = new QToolBar(placeholder->parentWidget());
    m_toolbar->setObjectName(QStringLiteral("mainToolBar"));
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolbar->setIconSize(QSize(32, 32));
    m_toolbar->setMovable(false);
    QLayout* layout = placeholder->parentWidget() ? placeholder->parentWidget()->layout() : nullptr;
    if (layout && layout->indexOf(placeholder) >= 0) {
        // replaceWidget hands the old layout item to the caller, so it is deleted here; the
        // placeholder widget itself survives and is hidden below.
        delete layout->replaceWidget(placeholder, m_toolbar); // the placeholder's old item
    } else {
        // A form placed by position: the toolbar keeps its top and follows the width.
        m_toolbar->setGeometry(placeholder->geometry());
        Anchor().AddWindow(m_toolbar, ANCHOR_TOP | ANCHOR_LEFT | ANCHOR_RIGHT);
    }
    placeholder->hide();
    m_toolbar->show();
    connect(m_toolbar, &QToolBar::actionTriggered, this, [this](QAction* action) {
        bool ok = false;
        const int id = action->data().toInt(&ok);
        // Actions without a numeric id, or with id 0, are ignored instead of being sent on as
        // commands.
        if (ok && id != 0)
            OnCommand(id);
    });
}

void CDlgMainBasic::EnsureTrayIcon()
{
    if (m_ending || !Hooks().IsSystemTrayAvailable())
        return;
    if (!m_tray)
        CreateTrayIcon();
    // Set again at each timer tick, so the tooltip follows a change of language.
    m_tray->setToolTip(TrayTip());
    // Showing again restores the icon after the panel was restarted.
    if (!m_tray->isVisible())
        m_tray->show();
}

QString CDlgMainBasic::TrayTip() { return Tr("Tarvixo").left(TRAY_TIP_MAX); }

void CDlgMainBasic::ShowFromTray()
{
    // showNormal also shows a window that changeEvent has hidden; raising and activating then
    // bring it in front of the others.
    showNormal();
    raise();
    activateWindow();
}

bool CDlgMainBasic::OnCommand(int commandId)
{
    switch (commandId) {
    case ID_OK:
    case ID_CANCEL:
        // The size is taken before minimising, while the window still has its normal frame.
        SaveWindowSize();
        showMinimized();
        return true;
    case ID_START: EngineLink().StartServices(); return true;
    case ID_STOP:
        // The second button is the default, so pressing Enter by reflex does not stop the
        // services.
        if (AppMessageBox(this, Tr("Do you want to stop?"),
                          BOX_YES_NO | BOX_ICON_QUESTION | BOX_DEFAULT_SECOND) == BOX_ANSWER_YES)
            EngineLink().StopServices();
        return true;
    case ID_EXIT:
        HideTrayIcon();
        OnOK();
        return true;
    case ID_HOMEPAGE_HELP: OpenHomePage("HOMEPAGE"); return true;
    case ID_HELP: OpenHomePage("HomePageURL"); return true;
    case ID_CHECK_UPDATE: CheckForUpdate(0); return true;
    default: return CDlgBasic::OnCommand(commandId);
    }
}

void CDlgMainBasic::CheckForUpdate(int mode)
{
    StartUpdateCheck(this, mode, QString::fromStdString(GetExeBaseName()));
}

void CDlgMainBasic::ShowUpdateNotice(const QString& text)
{
    if (auto* label = qobject_cast<QLabel*>(FindControl(this, 1036))) {
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
        label->show();
    }
}

void CDlgMainBasic::OpenHomePage(const char* languageKey)
{
    const QString translated = Tr(languageKey);
    // Tr giving back the key itself is taken as "no page named". Otherwise the scheme decides:
    // http and https pages are opened, and everything else falls through to the configured home
    // page.
    const QUrl fromLanguage(translated);
    // A language file may name the page of its language, but only a web page: a file or
    // program named there is never opened.
    if (translated != QLatin1String(languageKey) &&
        (fromLanguage.scheme() == "https" || fromLanguage.scheme() == "http")) {
        ShellOpen(translated);
        return;
    }
    QString page = HomePageUrl();
    // The mark joins an existing query with "&" and starts a new one with "?", so a page ending in
    // "?a=1" becomes "?a=1&ref=prog".
    page += page.contains('?') ? QStringLiteral("&ref=prog") : QStringLiteral("?ref=prog");
    ShellOpen(page);
}

void CDlgMainBasic::OnOK()
{
    // A hidden or minimised window has no useful size to store; the one saved when it was sent
    // away is kept.
    if (isVisible() && !isMinimized())
        SaveWindowSize();
    // Set before hiding and leaving the loop, so that a late tick or state change can no longer
    // show the icon or hide the window again.
    m_ending = true;
    m_trayTimer.stop();
    HideTrayIcon();
    hide();
    QCoreApplication::exit(0);
}

void CDlgMainBasic::OnAppExit()
{
    HideTrayIcon();
    OnOK();
}

void CDlgMainBasic::HideTrayIcon()
{
    if (m_tray)
        m_tray->hide();
}

void CDlgMainBasic::SaveWindowSize()
{
    const QSize size = frameGeometry().size();
    platform::IniFile::WriteProfileString(
        WindowSizeFile(), "ListWidth", "MainWindow",
        QStringLiteral("%1,%2").arg(size.width()).arg(size.height()).toStdString());
}

// Reads "width,height" as SaveWindowSize writes it. With nothing stored the fallback text goes
// through the same parsing, so "800,518" gives 800 by 518. Text with fewer than two numbers, or
// with a zero or negative one, leaves size and position as they were. The result is 1 in each
// case.
int CDlgMainBasic::LoadWindowSize(const QString& defaultSize)
{
    const std::string fallback =
        defaultSize.isEmpty() ? std::string(DEFAULT_WINDOW_SIZE) : defaultSize.toStdString();
    const std::string text =
        platform::IniFile::GetProfileString(WindowSizeFile(), "ListWidth", "MainWindow", fallback);
    int width = 0;
    int height = 0;
    if (std::sscanf(text.c_str(), "%d,%d", &width, &height) == 2 && width > 0 && height > 0) {
        resize(width, height);
        // Centres within the available area, which leaves out task bars and panels.
        if (QScreen* s = screen())
            move(s->availableGeometry().center() - rect().center());
    }
    return 1;
}

// Goes through OnCommand in place of the dialog's own accept, which would close the window; a
// derived window can therefore change both keys by handling the command.
void CDlgMainBasic::accept() { OnCommand(ID_OK); }

void CDlgMainBasic::reject() { OnCommand(ID_CANCEL); }

void CDlgMainBasic::closeEvent(QCloseEvent* event)
{
    // The close box ends the program; Esc and Enter only send the window away.
    if (m_ending) {
        event->accept();
        return;
    }
    // The event is refused because OnOK does the hiding and ends the loop itself. Once m_ending is
    // set, a further close event is simply accepted above.
    event->ignore();
    HideTrayIcon();
    OnOK();
}

void CDlgMainBasic::changeEvent(QEvent* event)
{
    CDlgBasic::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || m_ending || !isMinimized())
        return;
    // Into the tray only where there is one: without it the task bar keeps the window.
    if (Hooks().IsSystemTrayAvailable())
        QTimer::singleShot(0, this, [this] {
            if (isMinimized())
                hide();
        });
}

long CDlgMainBasic::OnControlEvent(int id, unsigned code, std::uint64_t wParam,
                                   std::uint64_t lParam, const std::string* text)
{
    (void)id;
    // The text is copied before the call returns, because the queued lambda runs later on the GUI
    // thread when the caller's string may be gone. A null pointer becomes an empty string.
    const QString copy = text ? QString::fromStdString(*text) : QString();
    // With this window as the context object, calls still queued when it is destroyed are dropped.
    QMetaObject::invokeMethod(
        this,
        [this, code, wParam, lParam, copy] { DispatchEngineEvent(code, wParam, lParam, copy); },
        Qt::QueuedConnection);
    // The return comes before the event is handled, so the value says nothing about the outcome.
    return 0;
}

void CDlgMainBasic::ShowMessage(const std::string& text, const std::string& caption, int seconds)
{
    MessageBoxDelay(nullptr, QString::fromStdString(text), QString::fromStdString(caption),
                    BOX_OK | BOX_ICON_INFORMATION, seconds);
}

void CDlgMainBasic::DispatchEngineEvent(unsigned code, std::uint64_t wParam, std::uint64_t lParam,
                                        const QString& text)
{
    switch (code) {
    case CTRL_ENGINE_STATE: OnEngineState(static_cast<std::uint32_t>(lParam)); break;
    case CTRL_ACCOUNTS_CHANGED: OnAccountsChanged(); break;
    case CTRL_LOG_LINE: OnLogLine(text); break;
    case CTRL_CONNECTION_LIST: OnConnectionList(text); break;
    case CTRL_WM_SYSCOMMAND:
        if (wParam == CTRL_SC_CLOSE)
            OnCloseRequest();
        break;
    // Codes without a case of their own reach OnEngineText together with their number, so a
    // derived window can handle further events without changing this switch.
    default: OnEngineText(code, text); break;
    }
}

void CDlgMainBasic::OnEngineState(std::uint32_t startTick)
{
    // Stored before the signal, so that a slot calling EngineStartTick already sees the new value.
    m_engineStartTick = startTick;
    emit engineStateChanged(startTick);
}
