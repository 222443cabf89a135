#pragma once
// The Cache page: how long a cached page serves before it is fetched again, and the folder and
// size of the web cache that the engine stores into, measured off the GUI thread every few
// seconds while the page lives. Its hidden controls keep [Cache] LoadFromCache and open the
// auto-cache list.
#include <memory>

#include "gui/dialogs/AdvPage.h"
#include "gui/dialogs/WebCacheInfo.h"

class QTimer;

namespace Ui {
class DlgAdvCache;
}

class CDlgAdvCache : public CAdvPage {
    Q_OBJECT
public:
    explicit CDlgAdvCache(QWidget* parent = nullptr);
    ~CDlgAdvCache() override;

    // Also takes the cache folder of the settings and starts measuring it.
    void Load(const SettingsData& data) override;
    void Store(SettingsData& data) const override;

    // Starts one measurement unless one is running; the result arrives in ShowFacts.
    void Refresh();

signals:
    void FactsShown();

private:
    void ShowFacts(const WebCacheFacts& facts);
    // The update time is edited only while pages are not always taken from the cache.
    void EnableUpdateTime();
    void OpenAutoCacheList();

    std::unique_ptr<Ui::DlgAdvCache> m_ui;
    QTimer* m_timer = nullptr;
    bool m_measuring = false;
    std::string m_cacheFolder; // the engine's, from the settings
    QString m_folder;          // as measured last
};
