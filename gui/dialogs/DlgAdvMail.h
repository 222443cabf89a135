#pragma once
// The Mail page: the SMTP and POP3 ports and the block-list check of the POP3 service.
#include <memory>

#include "gui/dialogs/AdvPage.h"

namespace Ui {
class DlgAdvMail;
}

class CDlgAdvMail : public CAdvPage {
    Q_OBJECT
public:
    explicit CDlgAdvMail(QWidget* parent = nullptr);
    ~CDlgAdvMail() override;

    void Load(const SettingsData& data) override;
    void Store(SettingsData& data) const override;
    bool OnKillActive() override;

private:
    std::unique_ptr<Ui::DlgAdvMail> m_ui;
};
