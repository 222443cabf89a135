/*
 * Shows and edits the cache options and keeps a live display of the web cache's folder and size.
 * Load notes the folder and starts a timer whose ticks call Refresh. That walks the folder on a
 * worker thread and queues the result to the GUI thread, where ShowFacts fills the fields and
 * allows the next walk.
 */
#include "gui/dialogs/DlgAdvCache.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include "core/Settings.h"
#include "gui/base/GuiHooks.h"
#include "gui/dialogs/DlgAutoCache.h"
#include "ui_DlgAdvCache.h"

namespace {
constexpr int REFRESH_MS = 3000;
}

CDlgAdvCache::CDlgAdvCache(QWidget* parent)
    : CAdvPage(parent), m_ui(std::make_unique<Ui::DlgAdvCache>())
{
    m_ui->setupUi(this);
    m_ui->cacheTimeoutSpin->setMinimum(0);
    m_timer = new QTimer(this);
    m_timer->setInterval(REFRESH_MS);
    connect(m_timer, &QTimer::timeout, this, &CDlgAdvCache::Refresh);
    // The folder is empty until the first measurement arrives, so an earlier click does nothing.
    connect(m_ui->openCacheButton, &QPushButton::clicked, this, [this] {
        if (!m_folder.isEmpty())
            ShellOpen(m_folder + '/');
    });
    connect(m_ui->loadFromCacheCheck, &QCheckBox::toggled, this, &CDlgAdvCache::EnableUpdateTime);
    connect(m_ui->autoCacheButton, &QPushButton::clicked, this, &CDlgAdvCache::OpenAutoCacheList);
}

CDlgAdvCache::~CDlgAdvCache() = default;

void CDlgAdvCache::Load(const SettingsData& data)
{
    m_ui->cacheTimeoutSpin->setValue(std::max(0, data.CacheTimeout));
    m_ui->loadFromCacheCheck->setChecked(data.LoadFromCache != 0);
    // Called directly because setChecked emits toggled only when the state changes.
    EnableUpdateTime();
    m_cacheFolder = WebCacheFolder(data);
    m_timer->start();
    Refresh();
}

void CDlgAdvCache::Store(SettingsData& data) const
{
    data.CacheTimeout = m_ui->cacheTimeoutSpin->value();
    data.LoadFromCache = m_ui->loadFromCacheCheck->isChecked() ? 1 : 0;
}

void CDlgAdvCache::EnableUpdateTime()
{
    m_ui->cacheTimeoutSpin->setEnabled(!m_ui->loadFromCacheCheck->isChecked());
}

void CDlgAdvCache::OpenAutoCacheList()
{
    CDlgAutoCache dialog;
    dialog.exec();
}

void CDlgAdvCache::Refresh()
{
    // The flag is set here and cleared in ShowFacts, both on the GUI thread, so it needs no lock.
    // Ticks during a walk longer than REFRESH_MS are dropped instead of piling up threads.
    if (m_measuring || m_cacheFolder.empty())
        return;
    m_measuring = true;
    QPointer<CDlgAdvCache> page(this);
    // The folder is copied into the lambda, so the walk reads no member of the page.
    QThread* worker = QThread::create([page, folder = m_cacheFolder] {
        const WebCacheFacts facts = ProbeWebCache(folder);
        // The page may be gone when the walk ends; a queued call to a dead QPointer is skipped.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [page, facts] {
                if (page)
                    page->ShowFacts(facts);
            },
            Qt::QueuedConnection);
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void CDlgAdvCache::ShowFacts(const WebCacheFacts& facts)
{
    m_measuring = false;
    m_folder = QString::fromStdString(facts.Folder);
    m_ui->cachePathEdit->setText(m_folder);
    m_ui->cacheSizeEdit->setText(QString::number(CacheSizeMB(facts.SizeKB)));
    emit FactsShown();
}
