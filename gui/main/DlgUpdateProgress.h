#pragma once
// The updater's progress window: a topmost window titled "<product> Update" with one progress
// bar (control 100) that the package download moves, keeping the window responsive between
// chunks.
#include <memory>

#include "gui/base/DlgBasic.h"
#include "platform/HttpDownload.h"

namespace Ui {
class DlgUpdateProgress;
}
class QProgressBar;

class CDlgUpdateProgress : public CDlgBasic, public platform::IDownloadProgress {
    Q_OBJECT
public:
    explicit CDlgUpdateProgress(const QString& caption, QWidget* parent = nullptr);
    ~CDlgUpdateProgress() override;

    QProgressBar* ProgressBar() const;

    void SetRange(int low, int high) override;
    void SetPos(int pos) override;
    void Pump() override;

private:
    std::unique_ptr<Ui::DlgUpdateProgress> m_ui;
};
