/*
 * Carries one page of settings between SettingsData and its controls. Load fills the controls and
 * Store reads them back, while OnKillActive tests the numeric fields beforehand, because Store
 * turns text into numbers without reporting a failure. ApplyEnableRules greys the controls that
 * depend on a check box, and the language list is sorted again after each fill or download.
 */
#include "gui/dialogs/DlgAdvOthers.h"

#include <limits>

#include "core/Settings.h"
#include "gui/base/LanguageFilesUpdate.h"
#include "gui/base/UpdateCheck.h"
#include "gui/base/WindowTranslation.h"
#include "ui_DlgAdvOthers.h"

namespace {
constexpr int HIGHEST_PORT = 65535;
constexpr int MAX_MINUTES = 1000000;
// The language server keeps its lists under the product's name in lower case.
constexpr const char* LANGUAGE_PRODUCT = "tarvixo";
constexpr const char* UPDATE_PRODUCT = "Tarvixo";
} // namespace

CDlgAdvOthers::CDlgAdvOthers(QWidget* parent)
    : CAdvPage(parent), m_ui(std::make_unique<Ui::DlgAdvOthers>())
{
    m_ui->setupUi(this);
    connect(m_ui->passwordProtectCheck, &QCheckBox::toggled, this, [this] { ApplyEnableRules(); });
    connect(m_ui->remoteAdminCheck, &QCheckBox::toggled, this, [this] { ApplyEnableRules(); });
    connect(m_ui->downloadButton, &QPushButton::clicked, this, [this] { DownloadLanguages(); });
    connect(m_ui->updateNowButton, &QPushButton::clicked, this,
            [this] { StartUpdateCheck(this, 0, QString::fromLatin1(UPDATE_PRODUCT)); });
}

void CDlgAdvOthers::DownloadLanguages()
{
    UpdateLanguageFiles(this, QString::fromLatin1(LANGUAGE_PRODUCT), m_ui->languageCombo);
    SortLanguages();
}

void CDlgAdvOthers::SortLanguages()
{
    // Sorted, the chosen language stays chosen.
    const QString current = m_ui->languageCombo->currentText();
    m_ui->languageCombo->model()->sort(0);
    m_ui->languageCombo->setCurrentIndex(m_ui->languageCombo->findText(current));
}

// Defined here, where ui_DlgAdvOthers.h is included: unique_ptr needs the complete Ui type to
// delete it, and the header only declares it.
CDlgAdvOthers::~CDlgAdvOthers() = default;

void CDlgAdvOthers::ApplyEnableRules()
{
    m_ui->startupPasswordCheck->setEnabled(m_ui->passwordProtectCheck->isChecked());
    m_ui->adminPortEdit->setEnabled(m_ui->remoteAdminCheck->isChecked());
}

void CDlgAdvOthers::Load(const SettingsData& data)
{
    FillLanguageCombo(m_ui->languageCombo);
    SortLanguages();
    m_ui->remoteAdminCheck->setChecked(data.StartAdmin != 0);
    m_ui->adminPortEdit->setText(QString::number(data.PortAdmin));
    m_ui->adminPasswordEdit->setText(QString::fromStdString(data.AdminPassword));
    m_ui->passwordProtectCheck->setChecked(data.PasswordProtect != 0);
    m_ui->startupPasswordCheck->setChecked(data.PasswordProtectStartup != 0);
    m_ui->autoUpdateCheck->setChecked(data.AutoUpdate != 0);
    m_ui->maxFailedEdit->setText(QString::number(data.MaxVerificationTimes));
    m_ui->lockTimeEdit->setText(QString::number(data.LockTime));
    // setChecked emits toggled only when the state changes, so a box that already had the loaded
    // state would leave its dependent control as it was without this call.
    ApplyEnableRules();
}

QString CDlgAdvOthers::ChosenLanguage() const
{
    return m_ui->languageCombo->currentIndex() >= 0 ? m_ui->languageCombo->currentText()
                                                    : QString();
}

void CDlgAdvOthers::Store(SettingsData& data) const
{
    // Load takes any non-zero value as on, and this writes back plain 0 or 1: a stored 2 shows as
    // ticked and returns as 1.
    auto flag = [](const QCheckBox* box) { return box->isChecked() ? 1 : 0; };
    // With no language chosen, the name already in data stays.
    if (!ChosenLanguage().isEmpty())
        data.Language = ChosenLanguage().toStdString();
    data.StartAdmin = flag(m_ui->remoteAdminCheck);
    data.PortAdmin = m_ui->adminPortEdit->text().trimmed().toInt();
    data.AdminPassword = m_ui->adminPasswordEdit->text().toStdString();
    data.PasswordProtect = flag(m_ui->passwordProtectCheck);
    // Stored even while the box is greyed, so its tick survives switching the password protection
    // off and on.
    data.PasswordProtectStartup = flag(m_ui->startupPasswordCheck);
    data.AutoUpdate = flag(m_ui->autoUpdateCheck);
    data.MaxVerificationTimes = m_ui->maxFailedEdit->text().trimmed().toInt();
    data.LockTime = m_ui->lockTimeEdit->text().trimmed().toInt();
}

bool CDlgAdvOthers::OnKillActive()
{
    // The first field that fails ends the chain, so one refusal is handled at a time. The failure
    // count may be -1; the port and the lock time start at 0.
    return CheckIntegerEdit(this, m_ui->adminPortEdit, 0, HIGHEST_PORT) &&
           CheckIntegerEdit(this, m_ui->maxFailedEdit, -1, std::numeric_limits<int>::max()) &&
           CheckIntegerEdit(this, m_ui->lockTimeEdit, 0, MAX_MINUTES);
}
