/*
 * Edits the network settings, mostly by plain copying between SettingsData and the widgets. The
 * idle timeout is the exception: it is stored in whole seconds but shown in minutes, and the two
 * free functions convert it on Load and Store.
 */
#include "gui/dialogs/DlgAdvNetwork.h"

#include <cmath>
#include <limits>

#include "core/Settings.h"
#include "gui/dialogs/DlgOption.h"
#include "platform/NetAddress.h"
#include "ui_DlgAdvNetwork.h"

QString IdleMinutesText(int seconds) { return QString::number(seconds / 60.0, 'f', 1); }

// Text that is not a positive finite number gives 0. Fractions of a second are cut off: "0.33" is
// 19.8 seconds and returns 19.
int IdleSecondsFromText(const QString& text)
{
    bool ok = false;
    const double minutes = text.trimmed().toDouble(&ok);
    // Bounded so that a huge number cannot overflow the stored seconds.
    if (!ok || !std::isfinite(minutes) || minutes <= 0)
        return 0;
    const double seconds = std::min(minutes * 60.0, double(std::numeric_limits<int>::max()));
    return static_cast<int>(seconds);
}

CDlgAdvNetwork::CDlgAdvNetwork(QWidget* parent)
    : CAdvPage(parent), m_ui(std::make_unique<Ui::DlgAdvNetwork>())
{
    m_ui->setupUi(this);
    connect(m_ui->socksUdpCheck, &QCheckBox::toggled, this, [this] { ApplyEnableRule(); });
}

CDlgAdvNetwork::~CDlgAdvNetwork() = default;

// The address stays in the disabled field and is still stored.
void CDlgAdvNetwork::ApplyEnableRule()
{
    m_ui->socksUdpEdit->setEnabled(m_ui->socksUdpCheck->isChecked());
}

void CDlgAdvNetwork::Load(const SettingsData& data)
{
    m_ui->socks4Check->setChecked(data.StartSocks4 != 0);
    m_ui->disableExternalCheck->setChecked(data.DisableExternalUser != 0);
    m_ui->onlineCheckEdit->setText(QString::fromStdString(data.WebSitesCheckInternet));
    // A list longer than the field shows its beginning, not its end.
    m_ui->onlineCheckEdit->setCursorPosition(0);
    m_ui->idleEdit->setText(IdleMinutesText(data.SocketIdleTimeout));
    // Emptied first so that a repeated Load does not list the addresses twice. The wildcard
    // address, which binds to every IPv4 interface, comes first.
    m_ui->bindCombo->clear();
    m_ui->bindCombo->addItem(QStringLiteral("0.0.0.0"));
    for (const QString& address : CDlgOption::HostAddressTexts())
        m_ui->bindCombo->addItem(address);
    // Has to follow the filling, because clearing and adding items can change the current text.
    m_ui->bindCombo->setCurrentText(QString::fromStdString(data.ServerBindIPAddress));
    m_ui->socksUdpCheck->setChecked(data.SetSocksUdpIP != 0);
    m_ui->socksUdpEdit->setText(QString::fromStdString(data.SocksUdpIP));
    m_ui->multiIpCheck->setChecked(data.RunAsInternetProxyServer != 0);
    m_ui->forwardCheck->setChecked(data.HTTPXFORWARD != 0);
    m_ui->limitLoginCheck->setChecked(data.LimitMultipleLogin != 0);
    ApplyEnableRule();
}

void CDlgAdvNetwork::Store(SettingsData& data) const
{
    auto flag = [](const QCheckBox* box) { return box->isChecked() ? 1 : 0; };
    data.StartSocks4 = flag(m_ui->socks4Check);
    data.DisableExternalUser = flag(m_ui->disableExternalCheck);
    data.WebSitesCheckInternet = m_ui->onlineCheckEdit->text().toStdString();
    data.SocketIdleTimeout = IdleSecondsFromText(m_ui->idleEdit->text());
    // Trimmed so that stray blanks do not become part of the address; the online check list above
    // is stored as typed.
    data.ServerBindIPAddress = m_ui->bindCombo->currentText().trimmed().toStdString();
    data.SetSocksUdpIP = flag(m_ui->socksUdpCheck);
    data.SocksUdpIP = m_ui->socksUdpEdit->text().trimmed().toStdString();
    data.RunAsInternetProxyServer = flag(m_ui->multiIpCheck);
    data.HTTPXFORWARD = flag(m_ui->forwardCheck);
    data.LimitMultipleLogin = flag(m_ui->limitLoginCheck);
}
