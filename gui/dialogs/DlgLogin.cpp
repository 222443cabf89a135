/*
 * Checks the typed password against the settings and records the outcome in PasswordVerified,
 * which is written on a match and on a mismatch alike. Only accept touches that flag.
 */
#include "gui/dialogs/DlgLogin.h"

#include <QIcon>
#include <QPushButton>

#include <string>

#include "core/Language.h"
#include "core/Settings.h"
#include "gui/base/GuiHooks.h"
#include "ui_DlgLogin.h"

CDlgLogin::CDlgLogin(QWidget* parent) : CDlgBasic(parent), m_ui(std::make_unique<Ui::DlgLogin>())
{
    m_ui->setupUi(this);
    m_ui->iconLabel->setPixmap(QIcon(QStringLiteral(":/icons/lock.svg")).pixmap(32, 32));
    connect(m_ui->buttonBox, &QDialogButtonBox::accepted, this, &CDlgLogin::accept);
    connect(m_ui->buttonBox, &QDialogButtonBox::rejected, this, &CDlgLogin::reject);
}

CDlgLogin::~CDlgLogin() = default;

bool PasswordsMatch(const std::string& entered, const std::string& expected)
{
    // The length check is needed because missing bytes count as 0 below: without it, "ab" would
    // equal "ab" followed by a zero byte. The loop runs over the longer text and never stops
    // early.
    unsigned char difference = entered.size() == expected.size() ? 0 : 1;
    const std::size_t length = std::max(entered.size(), expected.size());
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char a = i < entered.size() ? entered[i] : 0;
        const unsigned char b = i < expected.size() ? expected[i] : 0;
        difference |= static_cast<unsigned char>(a ^ b);
    }
    return difference == 0;
}

void CDlgLogin::accept()
{
    const std::string entered = m_ui->passwordEdit->text().toStdString();
    const bool match = PasswordsMatch(entered, g_Settings.Snapshot()->AdminPassword);
    g_Settings.Modify([match](SettingsData& data) { data.PasswordVerified = match ? 1 : 0; });
    if (match) {
        CDlgBasic::accept();
        return;
    }
    // The dialog closes first, so the message belongs to the parent window and the user gets no
    // second try in this dialog.
    done(QDialog::Rejected);
    AppMessageBox(parentWidget(), QString::fromStdString(Translate("Wrong Password.")),
                  BOX_OK | BOX_ICON_ERROR);
}
