/*
 * Shows the settings in widgets and, on OK, writes the widgets back. The constructor reloads the
 * settings and fills the form; OnInitDialog fills it a second time if bind addresses had to be
 * repaired. While the dialog runs, OnCommand routes button and box clicks, and the marks on local
 * addresses live as item data (1 or 0) in the address combo, not in a member. accept() runs
 * CheckPorts first and lets StoreIntoSettings change the settings only when no problem was found.
 */
#include "gui/dialogs/DlgOption.h"

#include <QCheckBox>
#include <QComboBox>
#include <QIntValidator>
#include <QLineEdit>
#include <QSignalBlocker>

#include <algorithm>
#include <array>
#include <mutex>
#include <set>

#include "core/Language.h"
#include "core/Settings.h"
#include "gui/base/BindAddressRepair.h"
#include "gui/base/GuiHooks.h"
#include "gui/dialogs/DlgAdvanced.h"
#include "gui/dialogs/DlgMap.h"
#include "platform/HostAddresses.h"
#include "platform/NetAddress.h"
#include "platform/PortOwner.h"
#include "ui_DlgOption.h"

namespace {

constexpr int ID_ADVANCED = 1080;
constexpr int ID_PORT_MAP = 1131;
constexpr int ID_AUTO_DETECT = 1111;
constexpr int ID_LOCAL_MARK = 1108;
// Used by the edits' validators and again by CheckPorts, so both accept the same range.
constexpr int HIGHEST_PORT = 65535;
// First entry of each outgoing combo. Since the combos are stored by their text, this string also
// goes into the settings.
const QString ANY_ADDRESS = QStringLiteral("0.0.0.0");

// Guards g_hostAddressSource, which may be replaced while another thread lists addresses.
std::mutex g_sourceLock;
CDlgOption::HostAddressSource g_hostAddressSource;

std::vector<std::uint32_t> HostAddresses()
{
    // The lock is held while the source runs, so a source must not call SetHostAddressSource
    // itself: the mutex is not recursive.
    std::lock_guard lock(g_sourceLock);
    return g_hostAddressSource ? g_hostAddressSource() : platform::ListHostIPv4Addresses();
}

QString Tr(const char* english) { return QString::fromStdString(Translate(english)); }

} // namespace

void CDlgOption::SetHostAddressSource(HostAddressSource source)
{
    std::lock_guard lock(g_sourceLock);
    g_hostAddressSource = std::move(source);
}

// Keeps the order of the source. In the outgoing combos these entries sit one place later, because
// ANY_ADDRESS comes first.
QStringList CDlgOption::HostAddressTexts()
{
    QStringList texts;
    for (std::uint32_t address : HostAddresses())
        texts.append(QString::fromStdString(platform::FormatIPv4(address)));
    return texts;
}

CDlgOption::CDlgOption(QWidget* parent) : CDlgBasic(parent), m_ui(std::make_unique<Ui::DlgOption>())
{
    m_ui->setupUi(this);
    // Each validator has its edit as parent and is deleted with it. It still lets an empty field
    // stand, which is why CheckPorts parses the text again.
    for (QLineEdit* edit :
         {m_ui->httpPortEdit, m_ui->securePortEdit, m_ui->ftpWebPortEdit, m_ui->gopherPortEdit,
          m_ui->socksPortEdit, m_ui->ftpPortEdit, m_ui->telnetPortEdit, m_ui->newsPortEdit})
        edit->setValidator(new QIntValidator(0, HIGHEST_PORT, edit));
    // Connected before LoadFromSettings runs: that method sets only the HTTP edit and relies on
    // this signal to fill the other three.
    for (QLineEdit* edit :
         {m_ui->httpPortEdit, m_ui->securePortEdit, m_ui->ftpWebPortEdit, m_ui->gopherPortEdit})
        connect(edit, &QLineEdit::textChanged, this, &CDlgOption::MirrorHttpPort);
    // Picking another address brings up its mark. Code that moves the selection with signals
    // blocked has to call ShowSelectedMark itself.
    connect(m_ui->localAddressCombo, &QComboBox::currentIndexChanged, this,
            &CDlgOption::ShowSelectedMark);
    connect(m_ui->buttonBox, &QDialogButtonBox::accepted, this, &CDlgOption::accept);
    connect(m_ui->buttonBox, &QDialogButtonBox::rejected, this, &CDlgOption::reject);
    // The file is read again so that values a cancelled dialog left in memory are dropped.
    g_Settings.Load();
    LoadFromSettings();
}

// Defined here because the unique_ptr needs the complete Ui::DlgOption, which the header only
// declares.
CDlgOption::~CDlgOption() = default;

void CDlgOption::OnInitDialog()
{
    CDlgBasic::OnInitDialog();
    // Addresses the host no longer has are repaired (and the engine told) before they show.
    if (RepairBindAddresses(HostAddresses())) {
        // The form was filled in the constructor, before the repair, so both the settings and the
        // widgets are read again; otherwise OK would write the old addresses back.
        g_Settings.Load();
        LoadFromSettings();
    }
}

// The order matters at the end: FillAddressLists reads the auto-detect box and m_localAddresses,
// so both must be set before it is called.
void CDlgOption::LoadFromSettings()
{
    const auto data = g_Settings.Snapshot();
    auto setCheck = [](QCheckBox* box, int value) { box->setChecked(value != 0); };
    setCheck(m_ui->httpCheck, data->StartHttp);
    setCheck(m_ui->secureCheck, data->StartSecure);
    setCheck(m_ui->ftpWebCheck, data->StartFTPWeb);
    setCheck(m_ui->gopherCheck, data->StartGopher);
    setCheck(m_ui->socksCheck, data->StartSocks);
    setCheck(m_ui->ftpCheck, data->StartFtp);
    setCheck(m_ui->telnetCheck, data->StartTelnet);
    setCheck(m_ui->newsCheck, data->StartNews);
    setCheck(m_ui->mailCheck, data->StartMail);
    setCheck(m_ui->dnsCheck, data->StartDNS);
    setCheck(m_ui->webCachedCheck, data->WebCached);
    setCheck(m_ui->dialCheck, data->DialEnabled);
    setCheck(m_ui->autoStartupCheck, data->AutoStartup);
    setCheck(m_ui->autoHideCheck, data->AutoHide);
    setCheck(m_ui->portMapCheck, data->StartMap);
    setCheck(m_ui->autoDetectCheck, data->AutoDetect);
    setCheck(m_ui->ntServiceCheck, data->NTService);
    // Holds the loaded value until accept() replaces it, so NtService() reports no change after a
    // cancel.
    m_ntService = data->NTService != 0;
    m_ui->httpPortEdit->setText(QString::number(data->PortHTTP)); // mirrored into all four
    m_ui->socksPortEdit->setText(QString::number(data->PortSOCKS));
    m_ui->ftpPortEdit->setText(QString::number(data->PortFTP));
    m_ui->telnetPortEdit->setText(QString::number(data->PortTelnet));
    m_ui->newsPortEdit->setText(QString::number(data->PortNews));
    m_localAddresses = data->LocalAddresses;
    FillAddressLists(*data);
}

void CDlgOption::FillAddressLists(const SettingsData& data)
{
    m_hostAddresses = HostAddressTexts();

    // Pairs each combo with the setting it shows. The pointers refer into data and are used only
    // during this call.
    const std::array<std::pair<QComboBox*, const std::string*>, 8> rows{{
        {m_ui->httpOutgoingCombo, &data.OutgoingIPHTTP},
        {m_ui->secureOutgoingCombo, &data.OutgoingIPSecure},
        {m_ui->ftpWebOutgoingCombo, &data.OutgoingIPFTPWeb},
        {m_ui->gopherOutgoingCombo, &data.OutgoingIPGopher},
        {m_ui->socksOutgoingCombo, &data.OutgoingIPSOCKS},
        {m_ui->ftpOutgoingCombo, &data.OutgoingIPFTP},
        {m_ui->telnetOutgoingCombo, &data.OutgoingIPTelnet},
        {m_ui->newsOutgoingCombo, &data.OutgoingIPNews},
    }};
    for (const auto& [combo, stored] : rows) {
        combo->clear();
        combo->addItem(ANY_ADDRESS);
        combo->addItems(m_hostAddresses);
        const QString value = QString::fromStdString(*stored);
        // An address the host does not have shows no selection and is stored empty at OK.
        if (value.isEmpty() || value.compare(ANY_ADDRESS, Qt::CaseInsensitive) == 0)
            combo->setCurrentIndex(0);
        else
            combo->setCurrentIndex(combo->findText(value, Qt::MatchExactly));
    }
    FillLocalList(true);
    SelectFirstLocalAddress();
    // With detection on, the address list and its mark are for viewing only; choosing by hand
    // needs the box unticked.
    const bool manual = !m_ui->autoDetectCheck->isChecked();
    m_ui->localAddressCombo->setEnabled(manual);
    m_ui->localMarkCheck->setEnabled(manual);
    ShowSelectedMark();
}

// Rebuilds the list from m_hostAddresses and discards marks the user set before. With withMarks,
// an entry gets 1 if its parsed address is in m_localAddresses; without it, each entry gets 0.
void CDlgOption::FillLocalList(bool withMarks)
{
    QComboBox* list = m_ui->localAddressCombo;
    // clear() and addItem() move the current index. Unblocked, they would run ShowSelectedMark on
    // a half-filled list.
    const QSignalBlocker blocker(list);
    list->clear();
    for (const QString& text : m_hostAddresses) {
        bool marked = false;
        if (withMarks) {
            std::uint32_t address = 0;
            marked = ParseIPv4(text.toStdString(), address) &&
                     std::find(m_localAddresses.begin(), m_localAddresses.end(), address) !=
                         m_localAddresses.end();
        }
        list->addItem(text, marked ? 1 : 0);
    }
    // An empty list gets -1, which ShowSelectedMark and StoreSelectedMark take as nothing to do.
    list->setCurrentIndex(list->count() > 0 ? 0 : -1);
}

// Selects the entry for the first address in m_localAddresses. With no entries, no addresses or no
// match, the selection stays where FillLocalList put it.
void CDlgOption::SelectFirstLocalAddress()
{
    QComboBox* list = m_ui->localAddressCombo;
    const int count = list->count();
    if (count == 0 || m_localAddresses.empty())
        return;
    const QString first = QString::fromStdString(platform::FormatIPv4(m_localAddresses.front()));
    // The search starts at the second entry and comes round to the first.
    for (int step = 1; step <= count; ++step) {
        // With three entries the order is 1, 2, 0; with a single entry 1 % 1 gives 0, so it is
        // still looked at.
        const int index = step % count;
        if (list->itemText(index).startsWith(first)) {
            const QSignalBlocker blocker(list);
            list->setCurrentIndex(index);
            return;
        }
    }
}

// Copies the mark of the selected entry into the check box. With nothing selected the box keeps
// its state.
void CDlgOption::ShowSelectedMark()
{
    const int index = m_ui->localAddressCombo->currentIndex();
    if (index < 0)
        return;
    m_ui->localMarkCheck->setChecked(m_ui->localAddressCombo->itemData(index).toInt() != 0);
}

// The reverse of ShowSelectedMark: the box changes the mark of the selected entry only. The marks
// stay in the combo until StoreIntoSettings collects them.
void CDlgOption::StoreSelectedMark()
{
    const int index = m_ui->localAddressCombo->currentIndex();
    if (index < 0)
        return;
    m_ui->localAddressCombo->setItemData(index, m_ui->localMarkCheck->isChecked() ? 1 : 0);
}

// Switches between detected and hand-picked local addresses. Ticking the box restores the marks
// from m_localAddresses; unticking it starts with no address marked, so the user chooses from
// scratch.
void CDlgOption::OnAutoDetect()
{
    const bool on = m_ui->autoDetectCheck->isChecked();
    m_ui->localAddressCombo->setEnabled(!on);
    m_ui->localMarkCheck->setEnabled(!on);
    // Detection runs only while the settings still have it off. If they have it on, as when the
    // box is unticked and ticked again, the addresses loaded earlier serve. The result is read
    // from a new snapshot taken after the call.
    if (on && g_Settings.Snapshot()->AutoDetect == 0) {
        g_Settings.DetectLocalAddresses(1);
        m_localAddresses = g_Settings.Snapshot()->LocalAddresses;
    }
    FillLocalList(on);
    if (on)
        SelectFirstLocalAddress();
    ShowSelectedMark();
}

// Normalises the typed text to a number and shows it in the four edits, including the one being
// typed in: "0080" becomes 80 and a cleared field becomes 0.
void CDlgOption::MirrorHttpPort(const QString& text)
{
    const QString number = QString::number(text.toInt());
    for (QLineEdit* edit :
         {m_ui->httpPortEdit, m_ui->securePortEdit, m_ui->ftpWebPortEdit, m_ui->gopherPortEdit}) {
        // Without the blocker setText would emit textChanged and call this method again for each
        // edit.
        const QSignalBlocker blocker(edit);
        if (edit->text() != number)
            edit->setText(number);
    }
}

// Returns true for a command handled here; other numbers go to the base class.
bool CDlgOption::OnCommand(int commandId)
{
    switch (commandId) {
    case ID_AUTO_DETECT: OnAutoDetect(); return true;
    case ID_LOCAL_MARK: StoreSelectedMark(); return true;
    case ID_PORT_MAP: {
        CDlgMap map;
        map.exec();
        return true;
    }
    case ID_ADVANCED: {
        CDlgAdvanced sheet(this);
        // The sheet's options go into the settings in memory at once, without waiting for this
        // dialog's OK. A rejected sheet stores nothing.
        if (sheet.exec() != QDialog::Rejected)
            g_Settings.Modify([&sheet](SettingsData& data) { sheet.Store(data); });
        return true;
    }
    default: return CDlgBasic::OnCommand(commandId);
    }
}

// Goes through the rows in order and stops at the first problem, putting the focus on that edit.
// Five rows are enough for the ports because the HTTP edit stands for the four that share its
// number.
QString CDlgOption::CheckPorts() const
{
    const auto stored = g_Settings.Snapshot();
    struct Row {
        QLineEdit* Edit;
        QCheckBox* Switch;
        int Stored;
    };
    const std::array<Row, 5> rows{{
        {m_ui->httpPortEdit, m_ui->httpCheck, stored->PortHTTP},
        {m_ui->socksPortEdit, m_ui->socksCheck, stored->PortSOCKS},
        {m_ui->ftpPortEdit, m_ui->ftpCheck, stored->PortFTP},
        {m_ui->telnetPortEdit, m_ui->telnetCheck, stored->PortTelnet},
        {m_ui->newsPortEdit, m_ui->newsCheck, stored->PortNews},
    }};
    // Holds the ports of ticked rows only. If SOCKS and FTP are both ticked with 1080, the FTP row
    // is reported; with FTP unticked the same numbers pass.
    std::set<int> used;
    for (const Row& row : rows) {
        bool ok = false;
        const int port = row.Edit->text().toInt(&ok);
        // Tested before the switch, so an unticked service needs a valid number too:
        // StoreIntoSettings saves its port as well.
        if (!ok || port < 0 || port > HIGHEST_PORT) {
            row.Edit->setFocus();
            return Tr("Please enter an integer.");
        }
        if (!row.Switch->isChecked())
            continue;
        if (!used.insert(port).second) {
            row.Edit->setFocus();
            return QString::fromStdString(TranslateFormat("Port %d is used by another service."))
                .replace(QLatin1String("%d"), QString::number(port));
        }
        // A port the configuration already had is the engine's own.
        if (port != row.Stored && port != 0 && FindPortOwnerPid(port, 1) != 0) {
            // Reached for a changed, nonzero port that has an owner. An unchanged port is not
            // looked up, because a running engine would be found as its owner.
            row.Edit->setFocus();
            return QString::fromStdString(
                       TranslateFormat("Port %d is already in use by another program."))
                .replace(QLatin1String("%d"), QString::number(port));
        }
    }
    return {};
}

// Expects CheckPorts to have passed, so the port texts parse. NTService is deliberately not among
// the fields written; it leaves the dialog through NtService().
void CDlgOption::StoreIntoSettings(SettingsData& data) const
{
    auto flag = [](const QCheckBox* box) { return box->isChecked() ? 1 : 0; };
    data.PortHTTP = m_ui->httpPortEdit->text().toInt();
    data.PortSOCKS = m_ui->socksPortEdit->text().toInt();
    data.PortFTP = m_ui->ftpPortEdit->text().toInt();
    data.PortTelnet = m_ui->telnetPortEdit->text().toInt();
    data.PortNews = m_ui->newsPortEdit->text().toInt();
    data.AutoDetect = flag(m_ui->autoDetectCheck);
    data.AutoHide = flag(m_ui->autoHideCheck);
    data.AutoStartup = flag(m_ui->autoStartupCheck);
    data.DialEnabled = flag(m_ui->dialCheck);
    data.StartDNS = flag(m_ui->dnsCheck);
    data.StartFtp = flag(m_ui->ftpCheck);
    data.StartFTPWeb = flag(m_ui->ftpWebCheck);
    data.StartGopher = flag(m_ui->gopherCheck);
    data.StartHttp = flag(m_ui->httpCheck);
    data.StartMail = flag(m_ui->mailCheck);
    data.StartNews = flag(m_ui->newsCheck);
    data.StartSecure = flag(m_ui->secureCheck);
    data.StartSocks = flag(m_ui->socksCheck);
    data.StartTelnet = flag(m_ui->telnetCheck);
    data.StartMap = flag(m_ui->portMapCheck);
    data.WebCached = flag(m_ui->webCachedCheck);
    data.OutgoingIPHTTP = m_ui->httpOutgoingCombo->currentText().toStdString();
    data.OutgoingIPSecure = m_ui->secureOutgoingCombo->currentText().toStdString();
    data.OutgoingIPFTPWeb = m_ui->ftpWebOutgoingCombo->currentText().toStdString();
    data.OutgoingIPGopher = m_ui->gopherOutgoingCombo->currentText().toStdString();
    data.OutgoingIPSOCKS = m_ui->socksOutgoingCombo->currentText().toStdString();
    data.OutgoingIPFTP = m_ui->ftpOutgoingCombo->currentText().toStdString();
    data.OutgoingIPTelnet = m_ui->telnetOutgoingCombo->currentText().toStdString();
    data.OutgoingIPNews = m_ui->newsOutgoingCombo->currentText().toStdString();
    // Reads the flag stored a few lines above. With detection on, LocalIP is left as it is.
    if (!data.AutoDetect) {
        std::string localIP;
        const QComboBox* list = m_ui->localAddressCombo;
        for (int index = 0; index < list->count(); ++index)
            if (list->itemData(index).toInt() != 0)
                localIP += list->itemText(index).toStdString() + ";";
        data.LocalIP = localIP;
    }
}

// On a problem the dialog stays open with the settings and m_ntService untouched. Otherwise the
// settings are changed before the base class closes the dialog, so a caller finds them in place
// when exec() returns.
void CDlgOption::accept()
{
    const QString problem = CheckPorts();
    if (!problem.isEmpty()) {
        AppMessageBox(this, problem, BOX_OK | BOX_ICON_WARNING);
        return;
    }
    m_ntService = m_ui->ntServiceCheck->isChecked();
    g_Settings.Modify([this](SettingsData& data) { StoreIntoSettings(data); });
    CDlgBasic::accept();
}
