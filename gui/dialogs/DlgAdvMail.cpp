/*
 * Copies the two mail ports and the spam switch between SettingsData and the widgets, and
 * range-checks the ports in OnKillActive.
 */
#include "gui/dialogs/DlgAdvMail.h"

#include "core/Settings.h"
#include "ui_DlgAdvMail.h"

namespace {
constexpr int HIGHEST_PORT = 65535;
}

CDlgAdvMail::CDlgAdvMail(QWidget* parent)
    : CAdvPage(parent), m_ui(std::make_unique<Ui::DlgAdvMail>())
{
    m_ui->setupUi(this);
}

CDlgAdvMail::~CDlgAdvMail() = default;

void CDlgAdvMail::Load(const SettingsData& data)
{
    m_ui->smtpPortEdit->setText(QString::number(data.PortSMTP));
    m_ui->pop3PortEdit->setText(QString::number(data.PortPOP3));
    m_ui->antiSpamCheck->setChecked(data.AntiSpamRBL != 0);
}

void CDlgAdvMail::Store(SettingsData& data) const
{
    // Blanks around the number are ignored, and text that is no integer becomes 0.
    data.PortSMTP = m_ui->smtpPortEdit->text().trimmed().toInt();
    data.PortPOP3 = m_ui->pop3PortEdit->text().trimmed().toInt();
    data.AntiSpamRBL = m_ui->antiSpamCheck->isChecked() ? 1 : 0;
}

// Both 0 and 65535 are within the range. The POP3 port is checked only after the SMTP port has
// passed.
bool CDlgAdvMail::OnKillActive()
{
    return CheckIntegerEdit(this, m_ui->smtpPortEdit, 0, HIGHEST_PORT) &&
           CheckIntegerEdit(this, m_ui->pop3PortEdit, 0, HIGHEST_PORT);
}
