/*
 * Runs a lookup in steps that feed each other through the edit fields: name to address, then
 * address to MAC and name. OnCommand routes the two buttons to OnRetrieve and OnApply, and OnApply
 * emits whatever the fields hold at that moment. The resolver, the probe and the source of own
 * addresses are callables, so a caller can replace each of them.
 */
#include "gui/dialogs/DlgGetAddress.h"

#include <QPushButton>

#include "platform/HostAddresses.h"
#include "platform/NetAddress.h"
#include "ui_DlgGetAddress.h"

namespace {

constexpr int RetrieveButton = 1199;
constexpr int ApplyButton = 1020;

} // namespace

CDlgGetAddress::CDlgGetAddress(QWidget* parent, Resolver resolver, CAddressScan::Probe probe,
                               std::function<std::vector<std::uint32_t>()> ownAddresses)
    : CDlgBasic(parent), m_ui(std::make_unique<Ui::DlgGetAddress>()),
      m_resolver(resolver ? std::move(resolver)
                          : Resolver([](const std::string& name, std::uint32_t& address) {
                                return ResolveIPv4(name, address) != 0;
                            })),
      m_probe(std::move(probe)),
      m_ownAddresses(ownAddresses ? std::move(ownAddresses) : &platform::ListHostIPv4Addresses)
{
    m_ui->setupUi(this);
    connect(m_ui->closeButton, &QPushButton::clicked, this, &CDlgGetAddress::reject);
}

CDlgGetAddress::~CDlgGetAddress() = default;

void CDlgGetAddress::showEvent(QShowEvent* event)
{
    CDlgBasic::showEvent(event);
    // Shown a little below where it opens, so the editor's fields it fills stay visible.
    if (!m_moved) {
        // Show events can come more than once for a window; without the flag each would push it
        // down another 20 pixels.
        m_moved = true;
        move(pos() + QPoint(0, 20));
    }
}

void CDlgGetAddress::OnRetrieve()
{
    const std::string name = m_ui->computerNameEdit->text().trimmed().toStdString();
    if (!name.empty()) {
        std::uint32_t address = 0;
        if (m_resolver(name, address))
            m_ui->ipAddressEdit->setText(QString::fromStdString(platform::FormatIPv4(address)));
    } else if (m_ui->ipAddressEdit->text().trimmed().isEmpty()) {
        const std::vector<std::uint32_t> own = m_ownAddresses();
        if (!own.empty())
            m_ui->ipAddressEdit->setText(QString::fromStdString(platform::FormatIPv4(own.front())));
    }
    // These start empty, so an address that does not parse clears the MAC field instead of leaving
    // the one from an earlier lookup.
    std::string mac;
    std::string computerName;
    std::uint32_t address = 0;
    if (ParseIPv4(m_ui->ipAddressEdit->text().trimmed().toStdString(), address))
        m_probe(address, mac, computerName);
    m_ui->macAddressEdit->setText(QString::fromStdString(mac).toLower());
    // A typed name is kept. A name filled in here is resolved like a typed one at the next
    // Retrieve.
    if (name.empty())
        m_ui->computerNameEdit->setText(QString::fromStdString(computerName));
    m_ui->applyButton->setEnabled(true);
}

void CDlgGetAddress::OnApply()
{
    // Emitted before accept, so directly connected receivers have the values before the dialog
    // closes.
    emit applied(m_ui->ipAddressEdit->text(), m_ui->macAddressEdit->text());
    accept();
}

bool CDlgGetAddress::OnCommand(int commandId)
{
    if (commandId == RetrieveButton) {
        OnRetrieve();
        return true;
    }
    if (commandId == ApplyButton) {
        OnApply();
        return true;
    }
    return CDlgBasic::OnCommand(commandId);
}
