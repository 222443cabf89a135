#pragma once
// The Cache page: how long a cached page serves before it is fetched again, and the folder and
// size of the web cache, measured off the GUI thread every few seconds while the page lives.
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

    void Load(const SettingsData& data) override;
    void Store(SettingsData& data) const override;

    // Starts one measurement unless one is running; the result arrives in ShowFacts.
    void Refresh();

signals:
    void FactsShown();

private:
    void ShowFacts(const WebCacheFacts& facts);

    std::unique_ptr<Ui::DlgAdvCache> m_ui;
    QTimer* m_timer = nullptr;
    bool m_measuring = false;
    QString m_folder;
};
