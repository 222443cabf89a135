/*
 * Holds the option pages in a tab widget and passes the settings through them. All pages load from
 * one snapshot, and Store later collects from all of them. A page is checked when it is left, and
 * the page in front when OK is pressed, so edits pass OnKillActive on either way out. The position
 * in m_pages is also the tab index, and several methods rely on that.
 */
#include "gui/dialogs/DlgAdvanced.h"

#include <QSignalBlocker>

#include "core/Language.h"
#include "core/Settings.h"
#include "gui/base/LanguageSwitch.h"
#include "gui/dialogs/DlgAAdvanced.h"
#include "gui/dialogs/DlgAdvCache.h"
#include "gui/dialogs/DlgAdvDial.h"
#include "gui/dialogs/DlgAdvLog.h"
#include "gui/dialogs/DlgAdvMail.h"
#include "gui/dialogs/DlgAdvNetwork.h"
#include "gui/dialogs/DlgAdvOthers.h"
#include "gui/dialogs/DlgAdvUpper.h"
#include "ui_DlgAdvanced.h"

CDlgAdvanced::CDlgAdvanced(QWidget* parent)
    : CDlgBasic(parent), m_ui(std::make_unique<Ui::DlgAdvanced>())
{
    m_ui->setupUi(this);
    m_others = new CDlgAdvOthers;
    // Tabs are added in this order and not rearranged here, so an index from pageTabs can be used
    // on m_pages directly.
    m_pages = {new CDlgAdvDial, new CDlgAdvCache,   new CDlgAdvUpper, new CDlgAdvLog,
               new CDlgAdvMail, new CDlgAdvNetwork, m_others};
    const auto data = g_Settings.Snapshot();
    for (CAdvPage* page : m_pages) {
        page->Load(*data);
        // The pages are made without a parent; addTab hands them to the tab widget, which deletes
        // them. The titles stay empty until TranslatePageTitles.
        m_ui->pageTabs->addTab(page, QString());
    }
    TranslatePageTitles();
    connect(m_ui->pageTabs, &QTabWidget::currentChanged, this, &CDlgAdvanced::OnPageChanged);
    connect(m_ui->okButton, &QPushButton::clicked, this, &CDlgAdvanced::accept);
    connect(m_ui->cancelButton, &QPushButton::clicked, this, &CDlgAdvanced::reject);
    connect(m_ui->customizeButton, &QPushButton::clicked, this, [] {
        CDlgAAdvanced customize;
        customize.exec();
    });
    m_ui->okButton->setFocus();
}

CDlgAdvanced::~CDlgAdvanced() = default;

void CDlgAdvanced::TranslatePageTitles()
{
    // A page keeps its English title; its tab shows the translation.
    for (int index = 0; index < int(m_pages.size()); ++index)
        m_ui->pageTabs->setTabText(
            index, QString::fromStdString(
                       Translate(m_pages[std::size_t(index)]->windowTitle().toStdString())));
}

void CDlgAdvanced::OnLanguageChanged()
{
    CDlgBasic::OnLanguageChanged();
    TranslatePageTitles();
}

void CDlgAdvanced::OnPageChanged(int index)
{
    // The tab has already changed when this runs, so a refusal means going back. If page 0 refuses
    // on a click on tab 2, the tab returns to 0 and m_shownPage is still 0.
    if (index == m_shownPage)
        return;
    if (m_shownPage >= 0 && m_shownPage < int(m_pages.size()) &&
        !m_pages[static_cast<std::size_t>(m_shownPage)]->OnKillActive()) {
        const QSignalBlocker blocker(m_ui->pageTabs);
        m_ui->pageTabs->setCurrentIndex(m_shownPage);
        return;
    }
    m_shownPage = index;
}

void CDlgAdvanced::accept()
{
    // The page in front has not been left, so OnPageChanged has not checked its latest edits.
    const int index = m_ui->pageTabs->currentIndex();
    if (index >= 0 && !m_pages[static_cast<std::size_t>(index)]->OnKillActive())
        return;
    // The language switches at once, for every window behind this one as well.
    const QString language = m_others->ChosenLanguage();
    if (!language.isEmpty())
        SetOpenWindowsLanguageByName(language);
    CDlgBasic::accept();
}

void CDlgAdvanced::Store(SettingsData& data) const
{
    for (const CAdvPage* page : m_pages)
        page->Store(data);
}

CAdvPage* CDlgAdvanced::Page(const QString& name) const
{
    for (CAdvPage* page : m_pages)
        if (page->objectName() == name)
            return page;
    return nullptr;
}

void CDlgAdvanced::ShowPage(const QString& name)
{
    // An unknown name changes nothing. A known one goes through OnPageChanged like a click, so the
    // page in front can still refuse to be left.
    if (CAdvPage* page = Page(name))
        m_ui->pageTabs->setCurrentWidget(page);
}
