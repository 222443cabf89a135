/*
 * Runs an address scan and turns its answers into account records. OnStart checks the range and
 * starts m_scan, whose two callbacks queue their reports to the dialog, where AddFound and
 * ShowProgress take them. Each scan has a number from m_generation, and a report with another
 * number is ignored. Stopping raises that number too, so reports still waiting in the queue lose
 * their effect.
 */
#include "gui/dialogs/DlgAutoScan.h"

#include <QMetaObject>
#include <QPushButton>

#include "core/Language.h"
#include "gui/base/GuiDataAccount.h"
#include "gui/base/GuiHooks.h"
#include "platform/NetAddress.h"
#include "ui_DlgAutoScan.h"

namespace {

constexpr int StartButton = 1214;
constexpr int StopButton = 1001;

} // namespace

CDlgAutoScan::CDlgAutoScan(QWidget* parent, CAddressScan::Probe probe,
                           std::vector<platform::HostIPv4Interface> networks)
    : CDlgBasic(parent), m_ui(std::make_unique<Ui::DlgAutoScan>()), m_networks(std::move(networks)),
      m_scan(std::move(probe))
{
    m_ui->setupUi(this);
    connect(m_ui->closeButton, &QPushButton::clicked, this, &CDlgAutoScan::reject);
    // The first own address with its last part 1: the usual place of the network's router.
    if (!m_networks.empty()) {
        // The mask works on host order, where the last part is the lowest byte: a last part of 37
        // is cleared to 0 and then set to 1.
        const std::uint32_t first =
            (platform::HostOrderIPv4(m_networks.front().Address) & 0xFFFFFF00u) | 1u;
        const QString text =
            QString::fromStdString(platform::FormatIPv4(platform::NetOrderIPv4(first)));
        m_ui->lowEdit->setText(text);
        m_ui->highEdit->setText(text);
    }
}

CDlgAutoScan::~CDlgAutoScan() = default;

// The start button's state is the record of a running scan, so it must be changed through
// SetScanning only.
bool CDlgAutoScan::IsScanning() const { return !m_ui->startButton->isEnabled(); }

void CDlgAutoScan::SetScanning(bool scanning)
{
    m_ui->startButton->setEnabled(!scanning);
    m_ui->stopButton->setEnabled(scanning);
}

void CDlgAutoScan::OnStart()
{
    std::uint32_t lowNet = 0;
    std::uint32_t highNet = 0;
    if (!ParseIPv4(m_ui->lowEdit->text().trimmed().toStdString(), lowNet) ||
        !ParseIPv4(m_ui->highEdit->text().trimmed().toStdString(), highNet))
        return;
    const std::uint32_t low = platform::HostOrderIPv4(lowNet);
    const std::uint32_t high = platform::HostOrderIPv4(highNet);
    const int count = ScanAddressCount(low, high);
    // A count of 0 marks a range that cannot be scanned; it ends here before any control changes.
    if (count == 0)
        return;
    if (!IsRangeOnHostNetworks(low, high, m_networks)) {
        AppMessageBox(this,
                      QString::fromStdString(Translate(
                          "Only addresses of a network of this computer can be scanned.")),
                      BOX_OK | BOX_ICON_WARNING);
        return;
    }
    // Raised before the callbacks copy it, so both carry the number of this scan.
    const int generation = ++m_generation;
    m_ui->progressBar->setRange(0, count);
    m_ui->progressBar->setValue(0);
    SetScanning(true);
    const QPointer<CDlgAutoScan> self(this);
    m_scan.Start(
        low, count,
        [self, generation](const CAddressScan::Found& found) {
            // Controls and m_accounts belong to the dialog's thread. Queuing brings the report
            // there even if the scan calls from another one, and self is tested again on delivery
            // because the dialog may be gone by then.
            QMetaObject::invokeMethod(
                self,
                [self, generation, found] {
                    if (self)
                        self->AddFound(generation, found);
                },
                Qt::QueuedConnection);
        },
        [self, generation](int finished, int total) {
            QMetaObject::invokeMethod(
                self,
                [self, generation, finished, total] {
                    if (self)
                        self->ShowProgress(generation, finished, total);
                },
                Qt::QueuedConnection);
        });
}

void CDlgAutoScan::AddFound(int generation, const CAddressScan::Found& found)
{
    if (generation != m_generation)
        return;
    AccountRecord account;
    account.IPAddressLow = found.AddressNet;
    account.IPAddressHigh = found.AddressNet;
    account.MACAddress = found.Mac;
    // Taken before the record is appended, so it is the new row's index: with three accounts
    // present it is 3, and a computer without a name becomes "User-4".
    const int index = static_cast<int>(m_accounts.size());
    account.UserName =
        found.ComputerName.empty() ? "User-" + std::to_string(index + 1) : found.ComputerName;
    account.ServiceMask = SERVICE_ALL;
    ApplyAuthTypePreset(account, g_DataAccount.GetAuthType());
    m_accounts.push_back(std::move(account));
    // Emitted after the append, so a receiver finds the record at index in Accounts().
    emit accountChanged(index);
}

void CDlgAutoScan::ShowProgress(int generation, int finished, int total)
{
    if (generation != m_generation)
        return;
    m_ui->progressBar->setValue(finished);
    // The number is not raised at the end, so an answer delivered after the last progress report
    // still becomes an account.
    if (finished >= total)
        SetScanning(false);
}

void CDlgAutoScan::OnStop()
{
    m_scan.Stop();
    // If scan 1 is stopped, the number becomes 2 and the next start makes it 3, so a late report
    // of scan 1 matches neither.
    ++m_generation;
    m_ui->progressBar->setValue(0);
    SetScanning(false);
}

bool CDlgAutoScan::OnCommand(int commandId)
{
    if (commandId == StartButton) {
        OnStart();
        return true;
    }
    if (commandId == StopButton) {
        OnStop();
        return true;
    }
    return CDlgBasic::OnCommand(commandId);
}

void CDlgAutoScan::reject()
{
    // Closing runs the same steps as Stop, whether or not a scan is under way.
    OnStop();
    CDlgBasic::reject();
}
