#include "accounts/AccessLogQueue.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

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

CAccessLogQueue::~CAccessLogQueue()
{
    Stop();
    std::vector<Node*> left;
    TakeAll(left);
    for (Node* node : left)
        Node::Free(node);
}

CAccessLogQueue::Node* CAccessLogQueue::Node::Make(const AccessLogEntry& entry)
{
    const std::size_t texts = entry.Path.size() + entry.Folder.size() + entry.LineWithEnd.size();
    void* block = ::operator new(sizeof(Node) + texts);
    Node* node = new (block) Node;
    node->PurgeCutoff = entry.PurgeCutoff;
    node->TickMs = entry.TickMs;
    node->MaxLine = entry.MaxLine;
    node->PathBytes = entry.Path.size();
    node->FolderBytes = entry.Folder.size();
    node->LineBytes = entry.LineWithEnd.size();
    char* at = reinterpret_cast<char*>(node + 1);
    for (const std::string* text : {&entry.Path, &entry.Folder, &entry.LineWithEnd}) {
        if (!text->empty())
            std::memcpy(at, text->data(), text->size());
        at += text->size();
    }
    return node;
}

void CAccessLogQueue::Node::Free(Node* node)
{
    node->~Node();
    ::operator delete(node);
}

void CAccessLogQueue::Push(AccessLogEntry entry)
{
    Node* node = Node::Make(entry);
    // Counted in before the look at m_open: a stop waits for every producer that saw it open.
    m_producersIn.fetch_add(1);
    std::size_t pending = 0;
    if (m_open.load() && TryReserve(pending)) {
        Link(node);
        if (pending >= HalfFull() || m_writerAsleep.load()) {
            WakeWriter();
        }
        m_producersIn.fetch_sub(1);
        return;
    }
    m_producersIn.fetch_sub(1);
    PushLocked(node);
}

void CAccessLogQueue::PushLocked(Node* node)
{
    std::unique_lock<std::mutex> lock(m_lock);
    std::size_t pending = 0;
    for (;;) {
        // A stop in progress finishes first; then this line starts a new writer.
        m_room.wait(lock, [this] { return !m_stopping; });
        if (!m_running) {
            m_running = true;
            m_writerAsleep = false;
            if (!m_thread.Start([this] { Run(); }, kWriterStack)) {
                // No thread to be had: the line is written here, as before there was a writer.
                m_running = false;
                lock.unlock();
                std::vector<Node*> one{node};
                std::lock_guard<std::mutex> write(m_writeLock);
                WriteBatch(one);
                return;
            }
            m_open = true;
        }
        if (TryReserve(pending)) {
            break;
        }
        m_roomWaiters.fetch_add(1);
        m_room.wait(lock,
                    [this] { return m_stopping || !m_running || m_pending.load() < m_capacity; });
        m_roomWaiters.fetch_sub(1);
    }
    Link(node);
    if (pending >= HalfFull() || m_writerAsleep.load()) {
        m_writerAsleep = false;
        // Told once the lock is free: woken under it, the writer would block on it at once.
        lock.unlock();
        m_work.notify_one();
    }
}

bool CAccessLogQueue::TryReserve(std::size_t& pending)
{
    std::size_t now = m_pending.load();
    while (now < m_capacity) {
        if (m_pending.compare_exchange_weak(now, now + 1)) {
            pending = now + 1;
            return true;
        }
    }
    return false;
}

void CAccessLogQueue::Link(Node* node)
{
    // Counted before it is linked, so that the writer never counts a line that a flush's
    // target left out.
    m_queued.fetch_add(1);
    Node* head = m_head.load(std::memory_order_relaxed);
    do {
        node->Next = head;
    } while (!m_head.compare_exchange_weak(head, node));
}

void CAccessLogQueue::WakeWriter()
{
    {
        // Taken so that the writer is either before its look at the queue or asleep.
        std::lock_guard<std::mutex> guard(m_lock);
        m_writerAsleep = false;
    }
    m_work.notify_one();
}

void CAccessLogQueue::Flush()
{
    std::unique_lock<std::mutex> lock(m_lock);
    const std::uint64_t target = m_queued.load();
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
        m_open = false;
    }
    // Producers that saw the queue open finish linking their lines; later ones wait.
    while (m_producersIn.load() != 0) {
        std::this_thread::yield();
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_endWriter = true;
    }
    m_work.notify_one();
    m_thread.JoinOrDetach(kStopJoinMs);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_running = false;
        m_stopping = false;
        m_endWriter = false;
    }
    m_room.notify_all();
    std::lock_guard<std::mutex> write(m_writeLock);
    m_writer.Close();
}

std::size_t CAccessLogQueue::TakeAll(std::vector<Node*>& batch)
{
    Node* newest = m_head.exchange(nullptr);
    // The stack holds the newest line first: turned round, the lines come in arrival order.
    Node* oldest = nullptr;
    std::size_t count = 0;
    while (newest != nullptr) {
        Node* next = newest->Next;
        newest->Next = oldest;
        oldest = newest;
        newest = next;
        ++count;
    }
    batch.reserve(batch.size() + count);
    for (; oldest != nullptr; oldest = oldest->Next)
        batch.push_back(oldest);
    return count;
}

void CAccessLogQueue::Run()
{
    std::unique_lock<std::mutex> lock(m_lock);
    std::vector<Node*> batch;
    for (;;) {
        if (m_head.load() == nullptr && !m_endWriter) {
            m_writerAsleep = true;
            m_work.wait(lock, [this] { return m_head.load() != nullptr || m_endWriter; });
            m_writerAsleep = false;
        }
        lock.unlock();
        batch.clear();
        const std::size_t count = TakeAll(batch);
        if (count > 0) {
            m_pending.fetch_sub(count);
            if (m_roomWaiters.load() > 0) {
                {
                    std::lock_guard<std::mutex> guard(m_lock);
                }
                m_room.notify_all(); // room for the producers
            }
            std::lock_guard<std::mutex> write(m_writeLock);
            WriteBatch(batch);
        }
        lock.lock();
        m_written += count;
        if (count > 0 && m_flushing > 0) {
            m_room.notify_all();
        }
        if (m_endWriter) {
            if (count == 0) {
                return; // stopping, no producer is on its way in, and everything is written
            }
            continue;
        }
        // Lines that come within the next moment join one batch and wake nobody.
        m_work.wait_for(lock, std::chrono::milliseconds(kLingerMs), [this] {
            return m_endWriter || m_pending.load() >= HalfFull() ||
                   (m_flushing > 0 && m_head.load() != nullptr);
        });
    }
}

void CAccessLogQueue::WriteBatch(std::vector<Node*>& batch)
{
    // Lines for the same file with the same limit go out in one write.
    std::vector<std::string_view> lines;
    for (std::size_t i = 0; i < batch.size();) {
        const Node& first = *batch[i];
        m_writer.PurgeWhenDue(std::string(first.Folder()), first.PurgeCutoff, first.TickMs);
        lines.clear();
        std::size_t j = i;
        for (; j < batch.size() && batch[j]->Path() == first.Path() &&
               batch[j]->MaxLine == first.MaxLine;
             ++j)
            lines.push_back(batch[j]->Line());
        m_writer.AppendLines(std::string(first.Path()), lines, first.MaxLine);
        i = j;
    }
    for (Node* node : batch)
        Node::Free(node);
    batch.clear();
}
