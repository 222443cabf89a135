#pragma once
// The Cascading page: the upstream proxies of the program's own outgoing connections, one
// common entry ("All") and one per service kind. Only the chosen entry is on the controls;
// every change of the choice (mouse or keyboard) stores the entry shown before, so no edit is
// lost. A switched-on common entry locks the page on "All".
#include <QString>

#include <array>
#include <memory>

#include "gui/dialogs/AdvPage.h"

namespace Ui {
class DlgAdvUpper;
}

class CDlgAdvUpper : public CAdvPage {
    Q_OBJECT
public:
    explicit CDlgAdvUpper(QWidget* parent = nullptr);
    ~CDlgAdvUpper() override;

    void Load(const SettingsData& data) override;
    void Store(SettingsData& data) const override;
    bool OnKillActive() override;

    // Switches every entry off; hosts and credentials stay.
    void CancelAll();

private:
    struct Entry {
        int Enabled = 0;
        QString Host;
        QString Protocol;
        QString Port;
        int NeedAuth = 0;
        QString UserName;
        QString Password;
        QString Domain;
    };
    static constexpr int ENTRY_COUNT = 6; // "All" and the five kinds

    Entry ReadShown() const;
    void StoreShown();
    void Show(int index);
    void StoreAndShow();

    std::unique_ptr<Ui::DlgAdvUpper> m_ui;
    std::array<Entry, ENTRY_COUNT> m_entries{};
    int m_shown = 0;
};

// The authentication method an upstream entry is stored with.
QString UpstreamAuthMethod(const QString& domain);
