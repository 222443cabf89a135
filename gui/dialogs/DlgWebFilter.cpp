/*
 * Edits a list of web filters in a working copy, m_filters, with the shown filter held in
 * m_fields. The list base class calls the overrides here to move a filter between the list,
 * m_fields and the widgets. The name takes a separate path through the base class's m_name.
 * RefreshEnabled keeps the input fields in step with their switches, whether the user or
 * ShowControls changed them.
 */
#include "gui/dialogs/DlgWebFilter.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "gui/base/GuiHooks.h"
#include "ui_DlgWebFilter.h"

namespace {

constexpr int BrowseButton = 1111;

} // namespace

CDlgWebFilter::CDlgWebFilter(QWidget* parent)
    : CListEditorBase(parent), m_ui(std::make_unique<Ui::DlgWebFilter>())
{
    m_ui->setupUi(this);
    // Button ids match SiteFilterModel: 0 for permitted sites, 1 for forbidden ones.
    auto* model = new QButtonGroup(this);
    model->addButton(m_ui->permittedSitesRadio, 0);
    model->addButton(m_ui->forbiddenSitesRadio, 1);
    AttachList(m_ui->nameCombo, m_ui->newButton,
               static_cast<int>(decltype(WebFilterRecord::Name)::Capacity));
    // toggled is also emitted when code changes a box, so loading a filter takes the same path as
    // a click.
    for (QCheckBox* box : {m_ui->siteFilterBox, m_ui->urlFilterBox, m_ui->contentFilterBox})
        connect(box, &QCheckBox::toggled, this, &CDlgWebFilter::RefreshEnabled);
    connect(m_ui->okButton, &QPushButton::clicked, this, &CDlgWebFilter::accept);
    connect(m_ui->cancelButton, &QPushButton::clicked, this, &CDlgWebFilter::reject);
    SetFilters({});
}

CDlgWebFilter::~CDlgWebFilter() = default;

void CDlgWebFilter::SetFilters(std::vector<WebFilterRecord> filters, int current)
{
    // The list is replaced before ResetList, because the record overrides read m_filters.
    m_filters = std::move(filters);
    ResetList(current);
}

// Copies the whole record, name included, but the name in m_fields is not used afterwards.
void CDlgWebFilter::LoadFields(int index) { m_fields = m_filters[index]; }

void CDlgWebFilter::LoadNewFields()
{
    // Starts from a fresh record so nothing of the filter shown before carries over. The site
    // filter begins switched on, in the forbidden-sites model.
    m_fields = WebFilterRecord();
    m_fields.EnableSiteFilter = 1;
    m_fields.SiteFilterModel = 1;
}

// Copies field by field: assigning m_fields as a whole would put the name from loading time over
// the current m_name.
void CDlgWebFilter::StoreFields(int index)
{
    WebFilterRecord& filter = m_filters[index];
    filter.Name = m_name;
    filter.EnableSiteFilter = m_fields.EnableSiteFilter;
    filter.SiteFilterModel = m_fields.SiteFilterModel;
    filter.SiteFilter = m_fields.SiteFilter;
    filter.DNSFilter = m_fields.DNSFilter;
    filter.EnableURLFilter = m_fields.EnableURLFilter;
    filter.URLFilter = m_fields.URLFilter;
    filter.EnableContentFilter = m_fields.EnableContentFilter;
    filter.ContentFilter = m_fields.ContentFilter;
}

// Disabled fields are read too, so a list whose switch is off keeps its text and is there again
// when the switch goes on.
void CDlgWebFilter::ReadControls()
{
    m_fields.EnableSiteFilter = m_ui->siteFilterBox->isChecked() ? 1 : 0;
    m_fields.SiteFilterModel = m_ui->forbiddenSitesRadio->isChecked() ? 1 : 0;
    m_fields.SiteFilter = m_ui->siteListEdit->text().toStdString();
    m_fields.DNSFilter = m_ui->dnsEdit->text().toStdString();
    m_fields.EnableURLFilter = m_ui->urlFilterBox->isChecked() ? 1 : 0;
    m_fields.URLFilter = m_ui->urlEdit->text().toStdString();
    m_fields.EnableContentFilter = m_ui->contentFilterBox->isChecked() ? 1 : 0;
    m_fields.ContentFilter = m_ui->contentEdit->text().toStdString();
}

void CDlgWebFilter::ShowControls()
{
    // Any nonzero value counts as on here, and any nonzero model as forbidden sites; ReadControls
    // writes them back as 1.
    m_ui->siteFilterBox->setChecked(m_fields.EnableSiteFilter != 0);
    (m_fields.SiteFilterModel ? m_ui->forbiddenSitesRadio : m_ui->permittedSitesRadio)
        ->setChecked(true);
    m_ui->siteListEdit->setText(QString::fromStdString(m_fields.SiteFilter));
    m_ui->dnsEdit->setText(QString::fromStdString(m_fields.DNSFilter));
    m_ui->urlFilterBox->setChecked(m_fields.EnableURLFilter != 0);
    m_ui->urlEdit->setText(QString::fromStdString(m_fields.URLFilter));
    m_ui->contentFilterBox->setChecked(m_fields.EnableContentFilter != 0);
    m_ui->contentEdit->setText(QString::fromStdString(m_fields.ContentFilter));
    // Called explicitly because toggled is not emitted when a box already has the wanted state.
    RefreshEnabled();
}

// The DNS servers and the two model radios belong to the site filter and follow its switch.
void CDlgWebFilter::RefreshEnabled()
{
    const bool site = m_ui->siteFilterBox->isChecked();
    // The casts give the list a single element type, which the loop over a braced list needs.
    for (QWidget* control :
         {static_cast<QWidget*>(m_ui->siteListEdit),
          static_cast<QWidget*>(m_ui->permittedSitesRadio),
          static_cast<QWidget*>(m_ui->forbiddenSitesRadio), static_cast<QWidget*>(m_ui->dnsEdit)})
        control->setEnabled(site);
    m_ui->contentEdit->setEnabled(m_ui->contentFilterBox->isChecked());
    m_ui->urlEdit->setEnabled(m_ui->urlFilterBox->isChecked());
}

// The chosen path replaces the whole text of the site list field, so that field holds either sites
// or one file. It reaches m_fields at the next ReadControls. A cancelled choice gives an empty
// path and leaves the field alone.
void CDlgWebFilter::OnBrowseSiteFile()
{
    const QString path =
        GetOpenFileName(this, QString(), QStringLiteral("Filter File(*.txt);;All Files (*)"));
    if (!path.isEmpty())
        m_ui->siteListEdit->setText(path);
}

bool CDlgWebFilter::OnCommand(int commandId)
{
    switch (commandId) {
    case BrowseButton: OnBrowseSiteFile(); return true;
    default: return CListEditorBase::OnCommand(commandId);
    }
}
