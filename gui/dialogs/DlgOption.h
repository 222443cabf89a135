#pragma once
// The configuration dialog: the switch and port of every proxy service, the outgoing address
// of each service row, the host's local (LAN-side) addresses and the start-up options. OK
// writes into the settings in memory; saving and telling the engine is the caller's part
// (ApplyConfiguration). "Advanced" opens the options sheet, "E" the port map editor.
//
// The HTTP, Secure, FTP(Web) and Gopher rows share one port: typing into any of their edits
// shows the number in all four.
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "gui/base/DlgBasic.h"

namespace Ui {
class DlgOption;
}

struct SettingsData;

class CDlgOption : public CDlgBasic {
    Q_OBJECT
public:
    // Where the host's IPv4 addresses (network byte order) come from; tests replace it, an
    // empty function restores the host's own list.
    using HostAddressSource = std::function<std::vector<std::uint32_t>()>;
    static void SetHostAddressSource(HostAddressSource source);
    // The host's IPv4 addresses in dotted form, from that source.
    static QStringList HostAddressTexts();

    explicit CDlgOption(QWidget* parent = nullptr);
    ~CDlgOption() override;

    bool OnCommand(int commandId) override;
    void accept() override;

    // The NT Service box: the caller compares it with [System] NTService after OK.
    bool NtService() const { return m_ntService; }

protected:
    void OnInitDialog() override;

private:
    void LoadFromSettings();
    void FillAddressLists(const SettingsData& data);
    void FillLocalList(bool withMarks);
    void SelectFirstLocalAddress();
    void ShowSelectedMark();
    void StoreSelectedMark();
    void OnAutoDetect();
    void MirrorHttpPort(const QString& text);
    // A message for the first port that cannot be used, or empty.
    QString CheckPorts() const;
    void StoreIntoSettings(SettingsData& data) const;

    std::unique_ptr<Ui::DlgOption> m_ui;
    QStringList m_hostAddresses;
    std::vector<std::uint32_t> m_localAddresses;
    bool m_ntService = false;
};
