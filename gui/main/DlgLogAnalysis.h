#pragma once
// The log analysis: one access-log file of the log folder cut into its fields, the lines that
// pass the user, protocol and text filters listed, and the list exported as an HTML table or
// a CSV file. The file is read off the GUI thread with a progress bar and can be stopped;
// the rows read so far stay.
#include <memory>

#include "gui/base/DlgBasic.h"

namespace Ui {
class DlgLogAnalysis;
}
class LogAnalysisModel;
class LogAnalysisReader;

class CDlgLogAnalysis : public CDlgBasic {
    Q_OBJECT
public:
    enum : int {
        IDC_ANALYSIS = 1111,
        IDC_EXPORT = 1112,
        IDC_OPEN = 1131,
    };

    explicit CDlgLogAnalysis(QWidget* parent = nullptr);
    ~CDlgLogAnalysis() override;

    bool OnCommand(int commandId) override;
    void reject() override;

    // Starts reading the chosen file with the filters; false when it does not open (the list
    // then stays as it was).
    bool Analyse();
    void Export();
    bool IsReading() const;
    LogAnalysisModel* Model() const { return m_model; }

protected:
    void OnInitDialog() override;

private:
    void FillFileBox();
    void FillUserBox();
    void OnHeaderClicked(int column);
    void FinishReading();
    void ShowRowCount();

    std::unique_ptr<Ui::DlgLogAnalysis> m_ui;
    LogAnalysisModel* m_model = nullptr;
    LogAnalysisReader* m_reader = nullptr;
};
