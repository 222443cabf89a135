/*
 * Edits six upstream proxy entries through a single set of controls. m_entries holds them all and
 * m_shown tells which one the controls stand for; StoreShown copies the controls into that entry
 * and Show puts an entry on the controls. StoreShown therefore has to run before m_shown changes,
 * or edits would land in the wrong entry. Store writes all entries to the settings and also
 * derives each authentication method.
 */
#include "gui/dialogs/DlgAdvUpper.h"

#include <QSignalBlocker>

#include "core/Language.h"
#include "core/Settings.h"
#include "ui_DlgAdvUpper.h"

namespace {
constexpr int HIGHEST_PORT = 65535;
}

// The method follows from the domain alone and is set on storing, not shown on the page: an empty
// domain gives "Basic", a domain such as "OFFICE" gives "NTLM".
QString UpstreamAuthMethod(const QString& domain)
{
    return domain.isEmpty() ? QStringLiteral("Basic") : QStringLiteral("NTLM");
}

CDlgAdvUpper::CDlgAdvUpper(QWidget* parent)
    : CAdvPage(parent), m_ui(std::make_unique<Ui::DlgAdvUpper>())
{
    m_ui->setupUi(this);
    // The kinds' names in the current language ("All", "Others"); the index is what counts.
    for (int index = 0; index < m_ui->kindCombo->count(); ++index)
        m_ui->kindCombo->setItemText(index, QString::fromStdString(Translate(
                                                m_ui->kindCombo->itemText(index).toStdString())));
    // m_shown still names the previous entry when this signal arrives, so the controls are saved
    // there before Show moves on to the new index.
    connect(m_ui->kindCombo, &QComboBox::currentIndexChanged, this, [this](int index) {
        StoreShown();
        Show(index);
    });
    // clicked comes only from the user, unlike toggled. The setChecked calls in Show therefore do
    // not lead back into StoreAndShow.
    connect(m_ui->enabledCheck, &QCheckBox::clicked, this, &CDlgAdvUpper::StoreAndShow);
    connect(m_ui->needAuthCheck, &QCheckBox::clicked, this, &CDlgAdvUpper::StoreAndShow);
    connect(m_ui->cancelAllButton, &QPushButton::clicked, this, &CDlgAdvUpper::CancelAll);
}

CDlgAdvUpper::~CDlgAdvUpper() = default;

void CDlgAdvUpper::Load(const SettingsData& data)
{
    auto text = [](const std::string& value) { return QString::fromStdString(value); };
    m_entries[0] = {data.CascadingProxy,      text(data.ProxyAddr),
                    text(data.ProxyProtocol), QString::number(data.ProxyPort),
                    data.ProxyNeedAuth,       text(data.ProxyUserName),
                    text(data.ProxyPassword), text(data.ProxyDomain)};
    // Entry 0 is the common one, so kind k sits at k + 1: kind 0 in entry 1, kind 4 in entry 5.
    // PROXY_KIND_COUNT must not exceed ENTRY_COUNT - 1, or the index would leave the array.
    for (int kind = 0; kind < PROXY_KIND_COUNT; ++kind) {
        const auto k = static_cast<std::size_t>(kind);
        m_entries[k + 1] = {data.CascadingKind[k],      text(data.KindProxyAddr[k]),
                            text(data.KindProtocol[k]), QString::number(data.KindPort[k]),
                            data.KindNeedAuth[k],       text(data.KindUserName[k]),
                            text(data.KindPassword[k]), text(data.KindDomain[k])};
    }
    // Opens on the common entry if it is on, otherwise on the first kind that is. With only
    // entries 3 and 5 on, first becomes 3 and the loop ends; with none on it stays 0.
    int first = 0;
    if (!m_entries[0].Enabled)
        for (int index = 1; index < ENTRY_COUNT && first == 0; ++index)
            if (m_entries[static_cast<std::size_t>(index)].Enabled)
                first = index;
    Show(first);
}

void CDlgAdvUpper::StoreShown() { m_entries[static_cast<std::size_t>(m_shown)] = ReadShown(); }

CDlgAdvUpper::Entry CDlgAdvUpper::ReadShown() const
{
    // Starts from the stored entry because the protocol list may have no selection. A protocol the
    // list does not offer is then kept instead of being emptied.
    Entry entry = m_entries[static_cast<std::size_t>(m_shown)];
    entry.Enabled = m_ui->enabledCheck->isChecked() ? 1 : 0;
    entry.Host = m_ui->hostEdit->text();
    if (m_ui->protocolCombo->currentIndex() >= 0)
        entry.Protocol = m_ui->protocolCombo->currentText();
    entry.Port = m_ui->portEdit->text();
    entry.NeedAuth = m_ui->needAuthCheck->isChecked() ? 1 : 0;
    entry.UserName = m_ui->userEdit->text();
    entry.Password = m_ui->passwordEdit->text();
    entry.Domain = m_ui->domainEdit->text();
    return entry;
}

void CDlgAdvUpper::Show(int index)
{
    m_shown = std::clamp(index, 0, ENTRY_COUNT - 1);
    const Entry& entry = m_entries[static_cast<std::size_t>(m_shown)];
    {
        // A signal from here would run StoreShown with m_shown already changed and overwrite the
        // new entry with the controls of the old one.
        const QSignalBlocker blocker(m_ui->kindCombo);
        m_ui->kindCombo->setCurrentIndex(m_shown);
    }
    m_ui->enabledCheck->setChecked(entry.Enabled != 0);
    m_ui->hostEdit->setText(entry.Host);
    // The first item that begins with the stored text is chosen, whatever its case, so "http"
    // would match "HTTP". Every text begins with an empty one, hence the isEmpty test; without a
    // match the index stays -1 and nothing is selected.
    int protocol = -1;
    for (int i = 0; i < m_ui->protocolCombo->count() && protocol < 0; ++i)
        if (m_ui->protocolCombo->itemText(i).startsWith(entry.Protocol, Qt::CaseInsensitive) &&
            !entry.Protocol.isEmpty())
            protocol = i;
    m_ui->protocolCombo->setCurrentIndex(protocol);
    m_ui->portEdit->setText(entry.Port);
    m_ui->needAuthCheck->setChecked(entry.NeedAuth != 0);
    m_ui->userEdit->setText(entry.UserName);
    m_ui->passwordEdit->setText(entry.Password);
    m_ui->domainEdit->setText(entry.Domain);
    const bool on = entry.Enabled != 0;
    for (QWidget* control : std::initializer_list<QWidget*>{m_ui->hostEdit, m_ui->protocolCombo,
                                                            m_ui->portEdit, m_ui->needAuthCheck})
        control->setEnabled(on);
    for (QWidget* control :
         std::initializer_list<QWidget*>{m_ui->userEdit, m_ui->passwordEdit, m_ui->domainEdit})
        control->setEnabled(on && entry.NeedAuth != 0);
    // The choice is locked only while the common entry is shown and switched on; clearing its
    // check box opens it again.
    m_ui->kindCombo->setEnabled(m_shown != 0 || !on);
}

void CDlgAdvUpper::StoreAndShow()
{
    StoreShown();
    Show(m_shown);
}

void CDlgAdvUpper::CancelAll()
{
    m_ui->enabledCheck->setChecked(false);
    // Stored before the entries are switched off, so a host or password just typed is kept.
    StoreShown();
    for (Entry& entry : m_entries)
        entry.Enabled = 0;
    Show(m_shown);
}

bool CDlgAdvUpper::OnKillActive()
{
    StoreAndShow();
    return CheckIntegerEdit(this, m_ui->portEdit, 0, HIGHEST_PORT);
}

void CDlgAdvUpper::Store(SettingsData& data) const
{
    // The entry on the controls may hold edits not yet stored.
    std::array<Entry, ENTRY_COUNT> entries = m_entries;
    // Store is const, so the pending edits go into the local copy and m_entries stays unchanged.
    entries[static_cast<std::size_t>(m_shown)] = ReadShown();
    auto text = [](const QString& value) { return value.toStdString(); };
    const Entry& common = entries[0];
    data.CascadingProxy = common.Enabled;
    data.ProxyAddr = text(common.Host);
    data.ProxyProtocol = text(common.Protocol);
    // Text that is not a number gives port 0.
    data.ProxyPort = common.Port.trimmed().toInt();
    data.ProxyNeedAuth = common.NeedAuth;
    data.ProxyUserName = text(common.UserName);
    data.ProxyPassword = text(common.Password);
    data.ProxyDomain = text(common.Domain);
    data.ProxyAuthMethod = text(UpstreamAuthMethod(common.Domain));
    for (int kind = 0; kind < PROXY_KIND_COUNT; ++kind) {
        const auto k = static_cast<std::size_t>(kind);
        const Entry& entry = entries[k + 1];
        data.CascadingKind[k] = entry.Enabled;
        data.KindProxyAddr[k] = text(entry.Host);
        data.KindProtocol[k] = text(entry.Protocol);
        data.KindPort[k] = entry.Port.trimmed().toInt();
        data.KindNeedAuth[k] = entry.NeedAuth;
        data.KindUserName[k] = text(entry.UserName);
        data.KindPassword[k] = text(entry.Password);
        data.KindDomain[k] = text(entry.Domain);
        data.KindAuthMethod[k] = text(UpstreamAuthMethod(entry.Domain));
    }
}
