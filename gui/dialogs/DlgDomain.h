#pragma once
// Picks the system users and groups that become accounts whose passwords the system checks.
// The list shows the groups, then the users, each with a check box; a row is checked when the
// input list of its own kind names it (names compare without regard to case). OK hands back
// the checked users and groups; Close leaves the input lists as they were. The domain typed is
// listed: this host's accounts for "." (or empty, or the host's name), another domain's through
// winbind. When the lists cannot be read the dialog says so, lists nothing, and OK hands back
// the input lists unchanged, so a passing failure never removes accounts.
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/base/DlgBasic.h"

namespace Ui {
class DlgDomain;
}

class CDlgDomain : public CDlgBasic {
    Q_OBJECT
public:
    // Reads the users and groups of a domain ("" or "." for this host); false on failure.
    using Lister = std::function<bool(const std::string& server, std::vector<std::string>& users,
                                      std::vector<std::string>& groups)>;

    explicit CDlgDomain(QWidget* parent = nullptr, Lister lister = {});
    ~CDlgDomain() override;

    void SetInput(const QString& domain, const QStringList& users, const QStringList& groups);
    QString Domain() const;
    const QStringList& Users() const { return m_users; }
    const QStringList& Groups() const { return m_groups; }

    bool OnCommand(int commandId) override;
    void accept() override;

    // The users and groups of the domain named (CUserAuth::ListUsers and ListGroups).
    static bool ListSystemAccounts(const std::string& domain, std::vector<std::string>& users,
                                   std::vector<std::string>& groups);

protected:
    void OnInitDialog() override;

private:
    void FillList();

    std::unique_ptr<Ui::DlgDomain> m_ui;
    Lister m_lister;
    QStringList m_users;
    QStringList m_groups;
    bool m_listRead = false;
};
