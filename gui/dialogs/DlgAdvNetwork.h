#pragma once
// The Networks page: SOCKS4, outside users, the on-line check sites, the socket idle limit
// (shown in minutes, stored in seconds), the bind address and the forwarding switches.
#include <memory>

#include "gui/dialogs/AdvPage.h"

namespace Ui {
class DlgAdvNetwork;
}

class CDlgAdvNetwork : public CAdvPage {
    Q_OBJECT
public:
    explicit CDlgAdvNetwork(QWidget* parent = nullptr);
    ~CDlgAdvNetwork() override;

    void Load(const SettingsData& data) override;
    void Store(SettingsData& data) const override;

private:
    void ApplyEnableRule();

    std::unique_ptr<Ui::DlgAdvNetwork> m_ui;
};

// "1.5" for 90 seconds; the idle text back as seconds (minutes x 60, cut to whole seconds; a
// text that is not a number or is negative gives 0, which means no idle limit).
QString IdleMinutesText(int seconds);
int IdleSecondsFromText(const QString& text);
