/*
 * Moves the dial-up settings between SettingsData and the widgets. The entry name takes its own
 * path: Load puts it into m_entry, a choice in the list replaces it, and Store writes m_entry and
 * not the text shown in the combo box. The names offered come from a replaceable source shared by
 * all pages.
 */
#include "gui/dialogs/DlgAdvDial.h"

#include <QSignalBlocker>

#include <mutex>

#include "core/ServiceDialUp.h"
#include "core/Settings.h"
#include "ui_DlgAdvDial.h"

namespace {

constexpr int MAX_MINUTES = 1000000;

// Held while the source runs as well, so a source must not call SetEntrySource: the mutex is not
// recursive.
std::mutex g_sourceLock;
CDlgAdvDial::EntrySource g_entrySource;

std::vector<std::string> Entries()
{
    std::lock_guard lock(g_sourceLock);
    if (g_entrySource)
        return g_entrySource();
    std::vector<std::string> entries;
    CServiceDialUp::GetEntries(entries);
    return entries;
}

} // namespace

void CDlgAdvDial::SetEntrySource(EntrySource source)
{
    std::lock_guard lock(g_sourceLock);
    g_entrySource = std::move(source);
}

CDlgAdvDial::CDlgAdvDial(QWidget* parent)
    : CAdvPage(parent), m_ui(std::make_unique<Ui::DlgAdvDial>())
{
    m_ui->setupUi(this);
    connect(m_ui->autoDialCheck, &QCheckBox::toggled, this, [this] { ApplyEnableRule(); });
    // Index -1 means that nothing is selected; m_entry then keeps its name.
    connect(m_ui->entryCombo, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            m_entry = m_ui->entryCombo->itemText(index);
    });
}

CDlgAdvDial::~CDlgAdvDial() = default;

// Only greys the service boxes out. Their check marks stay, and Store writes them even while
// automatic dialling is off.
void CDlgAdvDial::ApplyEnableRule()
{
    const bool on = m_ui->autoDialCheck->isChecked();
    for (QCheckBox* box : {m_ui->webCheck, m_ui->mailCheck, m_ui->ftpCheck, m_ui->telnetCheck,
                           m_ui->socksCheck, m_ui->newsCheck, m_ui->othersCheck})
        box->setEnabled(on);
}

void CDlgAdvDial::Load(const SettingsData& data)
{
    const std::vector<std::string> entries = Entries();
    QComboBox* list = m_ui->entryCombo;
    {
        // Filling an empty combo box can select its first item; the blocker keeps that from
        // reaching m_entry as if it were a choice, and index -1 takes the selection back.
        const QSignalBlocker blocker(list);
        list->clear();
        for (const std::string& entry : entries)
            list->addItem(QString::fromStdString(entry));
        list->setCurrentIndex(-1);
    }
    m_entry = QString::fromStdString(data.DialEntrySelected);
    if (!entries.empty()) {
        if (m_entry.isEmpty())
            m_entry = list->itemText(0);
        // The search starts at the second entry and comes round to the first; a name that
        // is no longer listed leaves no choice and is stored unchanged.
        const int count = list->count();
        // With three entries the steps 1, 2, 3 visit the indexes 1, 2, 0; with one entry 1 % 1 is
        // 0, so it is still tried.
        for (int step = 1; step <= count; ++step) {
            const int index = step % count;
            if (list->itemText(index).startsWith(m_entry)) {
                // The match is by prefix, so the signal stays blocked and m_entry keeps the name
                // as loaded, not the item's text.
                const QSignalBlocker blocker(list);
                list->setCurrentIndex(index);
                break;
            }
        }
    } else {
        // With no entries the loaded name is dropped, and Store writes an empty one.
        m_entry.clear();
    }
    m_ui->userEdit->setText(QString::fromStdString(data.DialUserName));
    m_ui->passwordEdit->setText(QString::fromStdString(data.DialPassword));
    m_ui->idleCheck->setChecked(data.DialAutoDisconnect != 0);
    m_ui->idleEdit->setText(QString::number(data.DialIdleTimeout));
    m_ui->autoDialCheck->setChecked(data.DialAutoDial != 0);
    // A switch counts as on only when it is exactly 1.
    m_ui->webCheck->setChecked(data.DialWeb == 1);
    m_ui->mailCheck->setChecked(data.DialMail == 1);
    m_ui->ftpCheck->setChecked(data.DialFTP == 1);
    m_ui->telnetCheck->setChecked(data.DialTelnet == 1);
    m_ui->socksCheck->setChecked(data.DialSOCKS == 1);
    m_ui->newsCheck->setChecked(data.DialNews == 1);
    m_ui->othersCheck->setChecked(data.DialOthers == 1);
    ApplyEnableRule();
}

void CDlgAdvDial::Store(SettingsData& data) const
{
    // Switches are normalised to 0 or 1: a service loaded as 2 shows as off and is stored as 0.
    auto flag = [](const QCheckBox* box) { return box->isChecked() ? 1 : 0; };
    data.DialEntrySelected = m_entry.toStdString();
    data.DialUserName = m_ui->userEdit->text().toStdString();
    data.DialPassword = m_ui->passwordEdit->text().toStdString();
    data.DialAutoDisconnect = flag(m_ui->idleCheck);
    // Text that is no integer gives 0 here; the range is tested separately, in OnKillActive.
    data.DialIdleTimeout = m_ui->idleEdit->text().trimmed().toInt();
    data.DialAutoDial = flag(m_ui->autoDialCheck);
    data.DialWeb = flag(m_ui->webCheck);
    data.DialMail = flag(m_ui->mailCheck);
    data.DialFTP = flag(m_ui->ftpCheck);
    data.DialTelnet = flag(m_ui->telnetCheck);
    data.DialSOCKS = flag(m_ui->socksCheck);
    data.DialNews = flag(m_ui->newsCheck);
    data.DialOthers = flag(m_ui->othersCheck);
}

bool CDlgAdvDial::OnKillActive() { return CheckIntegerEdit(this, m_ui->idleEdit, 0, MAX_MINUTES); }
