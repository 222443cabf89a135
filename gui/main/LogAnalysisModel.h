#pragma once
// The rows of the log analysis as a table model: a month of log can hold a million rows, which
// a list of items would not carry. Cells show their text, tooltips show it escaped, rows of
// refused requests (403, 404) are red; the IP column sorts by address, the others by text.
#include <QAbstractTableModel>

#include <vector>

#include "gui/main/LogAnalysisLine.h"

class LogAnalysisModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int ColumnCount = 7;

    explicit LogAnalysisModel(QObject* parent = nullptr);

    void SetHeadings(const QStringList& headings);
    void Append(std::vector<LogAnalysisRow>& rows);
    void Clear();
    const std::vector<LogAnalysisRow>& Rows() const { return m_rows; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

private:
    std::vector<LogAnalysisRow> m_rows;
    QStringList m_headings;
};
