#pragma once
// The start-up password. OK compares the entry with the administrator password: equal
// unlocks the GUI for this process and accepts; different locks it, rejects and says
// "Wrong Password.". Esc and the close box reject and leave the lock as it was.
#include <memory>

#include "gui/base/DlgBasic.h"

namespace Ui {
class DlgLogin;
}

class CDlgLogin : public CDlgBasic {
    Q_OBJECT
public:
    explicit CDlgLogin(QWidget* parent = nullptr);
    ~CDlgLogin() override;

    void accept() override;

private:
    std::unique_ptr<Ui::DlgLogin> m_ui;
};

// Equal texts, compared in a time that does not depend on where they differ.
bool PasswordsMatch(const std::string& entered, const std::string& expected);
