#pragma once
// The main window: toolbar (Start, Stop, Help, Exit), the engine's log lines, and the state
// of the engine's services. It grows with the windows that stand on the main-window base.
#include <memory>

#include "gui/main/DlgMainBasic.h"

namespace Ui {
class TarvixoDlg;
}
class QAction;

class CTarvixoDlg : public CDlgMainBasic {
    Q_OBJECT
public:
    explicit CTarvixoDlg(QWidget* parent = nullptr);
    ~CTarvixoDlg() override;

    static constexpr int MAX_LOG_LINES = 1000;

protected:
    void OnInitDialog() override;
    void OnEngineState(std::uint32_t startTick) override;
    void OnLogLine(const QString& line) override;
    // The GUI's account store follows the engine's changes.
    void OnAccountsChanged() override;

private:
    void ShowEngineState();

    std::unique_ptr<Ui::TarvixoDlg> m_ui;
    QAction* m_start = nullptr;
    QAction* m_stop = nullptr;
};
