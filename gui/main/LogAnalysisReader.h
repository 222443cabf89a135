#pragma once
// Reads an access-log file off the GUI thread, so that a large log never freezes the window:
// the rows that pass the filter arrive in batches with the progress, and a cancel stops the
// reading at the next batch. The rows already delivered stay.
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "gui/main/LogAnalysisLine.h"

class LogAnalysisReader : public QObject {
    Q_OBJECT
public:
    explicit LogAnalysisReader(QObject* parent = nullptr);
    ~LogAnalysisReader() override;

    // Starts reading (a reading still running is cancelled first). False when the file does
    // not open; nothing is then delivered.
    bool Start(const QString& path, const LogAnalysisFilter& filter);
    void Cancel();
    bool IsRunning() const { return m_running.load(); }
    // Counts the readings started: signals of an earlier reading, still queued when a new one
    // starts, carry its older number and are to be ignored.
    int Generation() const { return m_generation; }

    // Lines read between two deliveries.
    static constexpr int BatchLines = 5000;

signals:
    // Rows in file order; bytesRead of totalBytes are done.
    void rowsRead(std::shared_ptr<std::vector<LogAnalysisRow>> rows, qint64 bytesRead,
                  qint64 totalBytes, int generation);
    // The end of a reading, whole or cancelled.
    void finished(bool cancelled, int generation);

private:
    void Join();

    std::thread m_thread;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    std::atomic<bool> m_running{false};
    int m_generation = 0;
};
