#pragma once
// The two maxima of the main window's chart. Opening reads the settings file again, so a
// change made by another process shows; OK stores the leading digits of each field (0 without
// any), the bandwidth in bytes, saves and tells the engine to reload.
#include <memory>
#include <string_view>

#include "gui/base/DlgBasic.h"

namespace Ui {
class DlgChartOptions;
}

class CDlgChartOptions : public CDlgBasic {
    Q_OBJECT
public:
    explicit CDlgChartOptions(QWidget* parent = nullptr);
    ~CDlgChartOptions() override;

    void accept() override;

protected:
    void OnInitDialog() override;

private:
    std::unique_ptr<Ui::DlgChartOptions> m_ui;
};

// The value of the leading decimal digits (after blanks and a sign), 0 without any; limited
// to the int range.
long long LeadingNumber(std::string_view text);
// KB to bytes in 64 bits, limited to the int range of the setting.
int KilobytesToBytes(long long kilobytes);
