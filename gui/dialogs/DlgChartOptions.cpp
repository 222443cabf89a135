/*
 * Edits the two upper limits of the chart, with the bandwidth shown in kilobytes and stored in
 * bytes. Opening reloads the settings before showing them. OK parses the texts leniently, clamps
 * them to the range of int, saves, and then has the engine reload.
 */
#include "gui/dialogs/DlgChartOptions.h"

#include <QIcon>
#include <QPushButton>

#include <algorithm>
#include <cctype>
#include <climits>

#include "core/Settings.h"
#include "gui/base/GuiHooks.h"
#include "ui_DlgChartOptions.h"

CDlgChartOptions::CDlgChartOptions(QWidget* parent)
    : CDlgBasic(parent), m_ui(std::make_unique<Ui::DlgChartOptions>())
{
    m_ui->setupUi(this);
    m_ui->iconLabel->setPixmap(QIcon(QStringLiteral(":/icons/chart.svg")).pixmap(32, 32));
    connect(m_ui->buttonBox, &QDialogButtonBox::accepted, this, &CDlgChartOptions::accept);
    connect(m_ui->buttonBox, &QDialogButtonBox::rejected, this, &CDlgChartOptions::reject);
}

CDlgChartOptions::~CDlgChartOptions() = default;

void CDlgChartOptions::OnInitDialog()
{
    CDlgBasic::OnInitDialog();
    g_Settings.Load();
    const auto settings = g_Settings.Snapshot();
    m_ui->maxConnectionsEdit->setText(QString::number(settings->MaximumConnectionsChart));
    // Shifting by 10 divides by 1024 and drops the rest, so 1536 bytes show as 1.
    m_ui->maxBandwidthEdit->setText(QString::number(settings->MaximumBandwidthChart >> 10));
}

// Reads as far as the digits go: " 12abc" gives 12, "-5" gives -5, and text without a leading
// number gives 0.
long long LeadingNumber(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    long long value = 0;
    // Capped at each digit so that long input cannot overflow. The cap is one above INT_MAX
    // because its negative is exactly INT_MIN.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = std::min<long long>(value * 10 + (text[i] - '0'), INT_MAX + 1LL);
    value = negative ? -value : value;
    return std::clamp<long long>(value, INT_MIN, INT_MAX);
}

int KilobytesToBytes(long long kilobytes)
{
    // Multiplied as long long, then clamped: 3000000 kilobytes would be 3072000000 bytes and
    // become 2147483647.
    return static_cast<int>(std::clamp<long long>(kilobytes * 1024, INT_MIN, INT_MAX));
}

void CDlgChartOptions::accept()
{
    const int connections =
        static_cast<int>(LeadingNumber(m_ui->maxConnectionsEdit->text().toStdString()));
    const int bandwidth =
        KilobytesToBytes(LeadingNumber(m_ui->maxBandwidthEdit->text().toStdString()));
    g_Settings.Modify([&](SettingsData& data) {
        data.MaximumConnectionsChart = connections;
        data.MaximumBandwidthChart = bandwidth;
    });
    // Saved before the engine is told, so a reload from the saved settings finds the new limits.
    g_Settings.Save();
    EngineLink().ReloadSettings();
    CDlgBasic::accept();
}
