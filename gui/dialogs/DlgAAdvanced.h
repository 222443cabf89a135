#pragma once
// The Customize dialog: the realm of proxy authentication, the three refusal pages sent to
// clients, the traffic trace, the close confirmation, the Referer switch, the scheduled
// shutdown and the MAC lookup timeout. OK writes straight into the settings; the pages reach
// their files at the next save. The page shown is kept when another one is chosen, so edits
// to each of the three survive until OK or Cancel.
#include <QStringList>

#include <memory>

#include "gui/base/DlgBasic.h"

namespace Ui {
class DlgAAdvanced;
}

class CDlgAAdvanced : public CDlgBasic {
    Q_OBJECT
public:
    explicit CDlgAAdvanced(QWidget* parent = nullptr);
    ~CDlgAAdvanced() override;

    void accept() override;

private:
    void ShowPage(int index);
    void KeepShownPage();
    void ApplyEnableRule();

    std::unique_ptr<Ui::DlgAAdvanced> m_ui;
    QStringList m_pages; // site, content, account
    int m_shownPage = -1;
};
