/*
 * Reads a log on a worker thread, parses and filters each line, and sends the accepted rows in
 * batches by signal. Start stops and joins the earlier thread, so at most one runs, and gives each
 * reading its own cancel flag and generation number. Every reading ends with a last batch,
 * possibly empty, followed by finished.
 */
#include "gui/main/LogAnalysisReader.h"

#include <QFile>
#include <QMetaObject>

LogAnalysisReader::LogAnalysisReader(QObject* parent) : QObject(parent)
{
    // Queued signals store their arguments, which needs the type registered.
    qRegisterMetaType<std::shared_ptr<std::vector<LogAnalysisRow>>>();
}

LogAnalysisReader::~LogAnalysisReader()
{
    // Without the cancel, the join would wait for the rest of the file.
    Cancel();
    Join();
}

void LogAnalysisReader::Cancel()
{
    if (m_cancel)
        m_cancel->store(true);
}

void LogAnalysisReader::Join()
{
    if (m_thread.joinable())
        m_thread.join();
}

bool LogAnalysisReader::Start(const QString& path, const LogAnalysisFilter& filter)
{
    Cancel();
    Join();
    // Opened here just to report failure at once; the thread opens the file again for itself.
    QFile probe(path);
    if (!probe.open(QIODevice::ReadOnly))
        return false;
    probe.close();
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    // Set before the thread starts, so IsRunning is already true when Start returns.
    m_running = true;
    const int generation = ++m_generation;
    // The thread reads its own copies; results reach this object as queued signals, and the
    // destructor joins before the object goes.
    m_thread = std::thread([this, path, filter, generation, cancel = m_cancel] {
        QFile file(path);
        const bool opened = file.open(QIODevice::ReadOnly);
        const qint64 total = opened ? file.size() : 0;
        auto batch = std::make_shared<std::vector<LogAnalysisRow>>();
        int linesInBatch = 0;
        auto deliver = [&] {
            emit rowsRead(batch, opened ? file.pos() : 0, total, generation);
            // The receivers now share the old batch, so the thread continues with a new one.
            batch = std::make_shared<std::vector<LogAnalysisRow>>();
            linesInBatch = 0;
        };
        while (opened && !cancel->load()) {
            const QByteArray bytes = file.readLine();
            // Means end of file or a read error; a blank line still carries its line end.
            if (bytes.isEmpty())
                break;
            QString line = QString::fromUtf8(bytes);
            line.remove(QLatin1String("\r\n"));
            if (line.endsWith('\n'))
                line.chop(1);
            std::optional<LogAnalysisRow> row = ParseLogAnalysisLine(line);
            if (row && filter.Accepts(*row))
                batch->push_back(std::move(*row));
            // Counts lines read, not rows kept, so progress moves even when the filter rejects
            // everything: 12000 lines deliver at 5000, at 10000 and at the end.
            if (++linesInBatch >= BatchLines)
                deliver();
        }
        deliver();
        const bool cancelled = cancel->load();
        // Cleared before the signal, so a receiver of finished no longer sees this reading as
        // running.
        m_running = false;
        emit finished(cancelled, generation);
    });
    return true;
}
