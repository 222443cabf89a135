#pragma once
// Looks up a client for the account editor: its IPv4 address from its computer name (or this
// computer's first address when both are empty), then its MAC address and, when no name was
// given, its computer name. Apply hands the address and MAC (twelve lower-case hex digits)
// to the editor through applied() and closes; it is enabled once Retrieve has run.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "accounts/AddressScan.h"
#include "gui/base/DlgBasic.h"

namespace Ui {
class DlgGetAddress;
}

class CDlgGetAddress : public CDlgBasic {
    Q_OBJECT
public:
    // A host name to its first IPv4 address (network byte order); false when unknown.
    using Resolver = std::function<bool(const std::string& name, std::uint32_t& addressNet)>;

    explicit CDlgGetAddress(QWidget* parent = nullptr, Resolver resolver = {},
                            CAddressScan::Probe probe = &CAddressScan::QueryHost,
                            std::function<std::vector<std::uint32_t>()> ownAddresses = {});
    ~CDlgGetAddress() override;

    bool OnCommand(int commandId) override;
    void OnRetrieve();
    void OnApply();

signals:
    void applied(const QString& ipAddress, const QString& macAddress);

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::DlgGetAddress> m_ui;
    Resolver m_resolver;
    CAddressScan::Probe m_probe;
    std::function<std::vector<std::uint32_t>()> m_ownAddresses;
    bool m_moved = false;
};
