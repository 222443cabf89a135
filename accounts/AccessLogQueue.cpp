#include "accounts/AccessLogQueue.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

constexpr std::size_t kWriterStack = 256 * 1024;
constexpr int kStopJoinMs = 10000;
// How long the writer waits for more lines after a batch before it sleeps until woken.
constexpr int kLingerMs = 50;

} // namespace

CAccessLogQueue::CAccessLogQueue(std::size_t capacity)
    : m_capacity(std::max<std::size_t>(capacity, 1))
{
}

CAccessLogQueue::~CAccessLogQueue() { Stop(); }

void CAccessLogQueue::Push(AccessLogEntry entry)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // A stop in progress finishes first; then this line starts a new writer.
    m_room.wait(lock, [this] { return !m_stopping; });
    if (!m_running) {
        m_running = true;
        m_writerAsleep = false;
        if (!m_thread.Start([this] { Run(); }, kWriterStack)) {
            // No thread to be had: the line is written here, as before there was a writer.
            m_running = false;
            lock.unlock();
            std::deque<AccessLogEntry> one;
            one.push_back(std::move(entry));
            std::lock_guard<std::mutex> write(m_writeLock);
            WriteBatch(one);
            return;
        }
    }
    m_room.wait(lock, [this] { return m_entries.size() < m_capacity || !m_running; });
    m_entries.push_back(std::move(entry));
    ++m_queued;
    if (m_writerAsleep || m_entries.size() >= HalfFull()) {
        m_writerAsleep = false;
        // Told once the lock is free: woken under it, the writer would block on it at once.
        lock.unlock();
        m_work.notify_one();
    }
}

void CAccessLogQueue::Flush()
{
    std::unique_lock<std::mutex> lock(m_lock);
    const std::uint64_t target = m_queued;
    if (m_written >= target || !m_running)
        return;
    ++m_flushing;
    m_work.notify_one(); // no lingering while someone waits for the lines
    m_room.wait(lock, [this, target] { return m_written >= target || !m_running; });
    --m_flushing;
}

void CAccessLogQueue::Stop()
{
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_running || m_stopping)
            return;
        m_stopping = true;
    }
    m_work.notify_one();
    m_thread.JoinOrDetach(kStopJoinMs);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_running = false;
        m_stopping = false;
    }
    m_room.notify_all();
    std::lock_guard<std::mutex> write(m_writeLock);
    m_writer.Close();
}

void CAccessLogQueue::Run()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        if (m_entries.empty() && !m_stopping) {
            m_writerAsleep = true;
            m_work.wait(lock, [this] { return !m_entries.empty() || m_stopping; });
            m_writerAsleep = false;
        }
        if (m_entries.empty())
            return; // stopping, and everything is written
        std::deque<AccessLogEntry> batch;
        batch.swap(m_entries);
        m_room.notify_all(); // room for the producers
        lock.unlock();
        {
            std::lock_guard<std::mutex> write(m_writeLock);
            WriteBatch(batch);
        }
        lock.lock();
        m_written += batch.size();
        m_room.notify_all();
        // Lines that come within the next moment join one batch and wake nobody.
        m_work.wait_for(lock, std::chrono::milliseconds(kLingerMs), [this] {
            return m_stopping || m_entries.size() >= HalfFull() ||
                   (m_flushing > 0 && !m_entries.empty());
        });
    }
}

void CAccessLogQueue::WriteBatch(std::deque<AccessLogEntry>& batch)
{
    // Lines for the same file with the same limit go out in one write.
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < batch.size();) {
        const AccessLogEntry& first = batch[i];
        m_writer.PurgeWhenDue(first.Folder, first.PurgeCutoff, first.TickMs);
        lines.clear();
        std::size_t j = i;
        for (; j < batch.size() && batch[j].Path == first.Path && batch[j].MaxLine == first.MaxLine;
             ++j)
            lines.push_back(std::move(batch[j].LineWithEnd));
        m_writer.AppendLines(first.Path, lines, first.MaxLine);
        i = j;
    }
}
