#pragma once
// Scans a range of addresses of the host's own networks for computers and turns every one
// that answers into a new account (named after the computer, or "User-<n>" after the row it
// becomes). The owner gives the dialog a copy of its account list and takes it back on every
// accountChanged(index). Start checks the range (1 to 1000 addresses, all in one network of
// this host); Stop and Close end the scan at once, and answers that arrive later are dropped.
#include <QPointer>

#include <cstdint>
#include <memory>
#include <vector>

#include "accounts/AccountRecord.h"
#include "accounts/AddressScan.h"
#include "gui/base/DlgBasic.h"

namespace Ui {
class DlgAutoScan;
}

class CDlgAutoScan : public CDlgBasic {
    Q_OBJECT
public:
    explicit CDlgAutoScan(
        QWidget* parent = nullptr, CAddressScan::Probe probe = &CAddressScan::QueryHost,
        std::vector<platform::HostIPv4Interface> networks = platform::ListHostIPv4Interfaces());
    ~CDlgAutoScan() override;

    void SetAccounts(std::vector<AccountRecord> accounts) { m_accounts = std::move(accounts); }
    const std::vector<AccountRecord>& Accounts() const { return m_accounts; }
    bool IsScanning() const;

    bool OnCommand(int commandId) override;
    void reject() override;
    void OnStart();
    void OnStop();

signals:
    void accountChanged(int index);

private:
    void AddFound(int generation, const CAddressScan::Found& found);
    void ShowProgress(int generation, int finished, int total);
    void SetScanning(bool scanning);

    std::unique_ptr<Ui::DlgAutoScan> m_ui;
    std::vector<platform::HostIPv4Interface> m_networks;
    CAddressScan m_scan;
    std::vector<AccountRecord> m_accounts;
    // Reports of an earlier scan carry an older number and are dropped.
    int m_generation = 0;
};
