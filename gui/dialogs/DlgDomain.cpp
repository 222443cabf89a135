/*
 * Fills a check list from a lister callback and turns the checked rows back into two name lists.
 * SetInput must run before the dialog opens, because OnInitDialog calls FillList, which sets each
 * box from m_users and m_groups. FillList also records in m_listRead whether the last reading
 * worked, and accept rebuilds the two lists from the rows only then. The caller reads the result
 * through Users and Groups after OK.
 */
#include "gui/dialogs/DlgDomain.h"

#include <QDialogButtonBox>
#include <QIcon>
#include <QListWidget>

#include "accounts/UserAuth.h"
#include "core/Language.h"
#include "gui/base/GuiHooks.h"
#include "ui_DlgDomain.h"

namespace {

constexpr int GetUserListButton = 1111;
enum RowKind { GroupRow = 0, UserRow = 1 };

bool Names(const QStringList& list, const QString& name)
{
    return list.contains(name, Qt::CaseInsensitive);
}

} // namespace

CDlgDomain::CDlgDomain(QWidget* parent, Lister lister)
    : CDlgBasic(parent), m_ui(std::make_unique<Ui::DlgDomain>()),
      m_lister(lister ? std::move(lister) : Lister(&CDlgDomain::ListSystemAccounts))
{
    m_ui->setupUi(this);
    connect(m_ui->buttonBox, &QDialogButtonBox::accepted, this, &CDlgDomain::accept);
    connect(m_ui->buttonBox, &QDialogButtonBox::rejected, this, &CDlgDomain::reject);
}

CDlgDomain::~CDlgDomain() = default;

bool CDlgDomain::ListSystemAccounts(const std::string& server, std::vector<std::string>& users,
                                    std::vector<std::string>& groups)
{
    // Users are read first; if that fails, the groups are not read and the whole listing counts as
    // failed.
    return CUserAuth::ListUsers(users, server) && CUserAuth::ListGroups(groups, server);
}

void CDlgDomain::SetInput(const QString& domain, const QStringList& users,
                          const QStringList& groups)
{
    m_ui->domainEdit->setText(domain);
    m_users = users;
    m_groups = groups;
}

QString CDlgDomain::Domain() const { return m_ui->domainEdit->text(); }

void CDlgDomain::OnInitDialog()
{
    CDlgBasic::OnInitDialog();
    FillList();
}

// Boxes are set from m_users and m_groups, which change only in SetInput and accept, so filling
// again discards ticks made by hand since the last fill.
void CDlgDomain::FillList()
{
    m_ui->userList->clear();
    std::vector<std::string> users;
    std::vector<std::string> groups;
    const std::string domain = Domain().toStdString();
    // Overwritten at each fill: a failed second reading makes OK keep the input lists even if the
    // first one worked.
    m_listRead = m_lister(domain, users, groups);
    if (!m_listRead) {
        // Never this host's list in place of the domain's: the list stays empty.
        const QString text =
            CUserAuth::IsLocalDomain(domain)
                ? QString::fromStdString(Translate("Cannot read the user and group list."))
                : QString::fromStdString(
                      TranslateFormat("The users and groups of the domain %s cannot be read. "
                                      "This computer must have joined the domain through "
                                      "winbind."))
                      .replace(QStringLiteral("%s"), Domain());
        AppMessageBox(this, text, BOX_OK | BOX_ICON_WARNING);
        return;
    }
    // A user's own group often has the user's name: each kind is checked by its own list.
    const auto addRows = [this](const std::vector<std::string>& names, RowKind kind) {
        const QIcon icon(kind == GroupRow ? QStringLiteral(":/icons/group.svg")
                                          : QStringLiteral(":/icons/user.svg"));
        const QStringList& chosen = kind == GroupRow ? m_groups : m_users;
        for (const std::string& name : names) {
            auto* item = new QListWidgetItem(icon, QString::fromStdString(name), m_ui->userList);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            // The kind travels with the row, since accept cannot tell a user from a group of the
            // same name by its text.
            item->setData(Qt::UserRole, int(kind));
            item->setCheckState(Names(chosen, item->text()) ? Qt::Checked : Qt::Unchecked);
        }
    };
    addRows(groups, GroupRow);
    addRows(users, UserRow);
}

bool CDlgDomain::OnCommand(int commandId)
{
    if (commandId == GetUserListButton) {
        FillList();
        return true;
    }
    return CDlgBasic::OnCommand(commandId);
}

void CDlgDomain::accept()
{
    if (m_listRead) {
        // Both lists are rebuilt from the rows, so an input name without a row is dropped: input
        // "Ann" and "Bob" with only a checked row "ann" gives "ann", in the row's spelling.
        m_users.clear();
        m_groups.clear();
        for (int row = 0; row < m_ui->userList->count(); ++row) {
            const QListWidgetItem* item = m_ui->userList->item(row);
            if (item->checkState() != Qt::Checked)
                continue;
            (item->data(Qt::UserRole).toInt() == GroupRow ? m_groups : m_users)
                .append(item->text());
        }
    }
    CDlgBasic::accept();
}
