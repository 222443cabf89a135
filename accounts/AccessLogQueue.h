#pragma once
// Carries access-log lines from the connections to one writer thread, which appends them to
// the log files in batches. The queue is bounded: a producer that finds it full waits until
// the writer made room, so a line is never dropped.
//
// Every connection logs a line per request, so a producer takes no lock while the writer runs
// and the queue has room: it links its line onto a lock-free stack that the writer takes whole
// and turns round into arrival order. The lock is for the rare cases only: starting or
// stopping the writer, a full queue, waking the writer, a flush.
//
// A producer wakes the writer only when it sleeps with nothing to do, or when the queue is
// half full: after each batch the writer lingers a moment, and the lines that come meanwhile
// join the next batch without a wake-up each.
//
// A queued line is one block of memory (its texts behind its fields): the writer frees what a
// producer allocated, and each such free takes a lock of the allocator that the producers
// share, so a line costs one of them instead of one per text.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/AccessLogWriter.h"
#include "platform/Thread.h"

// One line and where it goes, decided by its producer from the settings of its moment.
struct AccessLogEntry {
    std::string Path;   // the log file
    std::string Folder; // its folder, purged of old files now and then
    std::time_t PurgeCutoff = 0;
    std::uint64_t TickMs = 0; // monotonic, for the purge's interval
    std::string LineWithEnd;
    long MaxLine = 0;
};

class CAccessLogQueue {
public:
    explicit CAccessLogQueue(std::size_t capacity = 8192);
    ~CAccessLogQueue();
    CAccessLogQueue(const CAccessLogQueue&) = delete;
    CAccessLogQueue& operator=(const CAccessLogQueue&) = delete;

    // Queues a line, starting the writer when none runs; waits while the queue is full.
    void Push(AccessLogEntry entry);
    // Returns once every line queued before the call is in its file.
    void Flush();
    // Writes what is queued and ends the writer. A later Push starts it again.
    void Stop();

private:
    // A queued line: the entry's fields, then its path, folder and line, one after the other.
    struct Node {
        Node* Next = nullptr;
        std::time_t PurgeCutoff = 0;
        std::uint64_t TickMs = 0;
        long MaxLine = 0;
        std::size_t PathBytes = 0;
        std::size_t FolderBytes = 0;
        std::size_t LineBytes = 0;

        static Node* Make(const AccessLogEntry& entry);
        static void Free(Node* node);
        const char* Texts() const { return reinterpret_cast<const char*>(this + 1); }
        std::string_view Path() const { return {Texts(), PathBytes}; }
        std::string_view Folder() const { return {Texts() + PathBytes, FolderBytes}; }
        std::string_view Line() const { return {Texts() + PathBytes + FolderBytes, LineBytes}; }
    };

    // The slow way in: under the lock, starting the writer or waiting for room.
    void PushLocked(Node* node);
    // Takes room for one line (pending: the lines in with it); false when the queue is full.
    bool TryReserve(std::size_t& pending);
    void Link(Node* node);
    void WakeWriter();
    void Run();
    // Takes every linked line, oldest first; the count of them.
    std::size_t TakeAll(std::vector<Node*>& batch);
    std::size_t HalfFull() const { return m_capacity / 2 > 0 ? m_capacity / 2 : 1; }
    // Writes the lines and frees them.
    void WriteBatch(std::vector<Node*>& batch);

    const std::size_t m_capacity;

    // The lock-free side: what a producer touches on its way in.
    std::atomic<Node*> m_head{nullptr};      // the newest line; each links to the one before
    std::atomic<std::size_t> m_pending{0};   // lines in, or reserved, and not taken yet
    std::atomic<std::uint64_t> m_queued{0};  // lines ever linked
    std::atomic<bool> m_open{false};         // the writer runs and no stop began
    std::atomic<int> m_producersIn{0};       // producers past the m_open check, not done
    std::atomic<bool> m_writerAsleep{false}; // waiting without a deadline: the next line wakes it
    std::atomic<int> m_roomWaiters{0};       // producers waiting for room under the lock

    std::mutex m_lock;
    std::condition_variable m_work; // the writer waits here for lines, a flush or a stop
    std::condition_variable m_room; // producers, flushes and stops wait here for the writer
    std::uint64_t m_written = 0;    // lines ever handled by the writer
    bool m_running = false;
    bool m_stopping = false;
    bool m_endWriter = false; // no producer is on its way in any more: write the rest and end
    int m_flushing = 0;       // callers of Flush waiting for the writer
    CPlatformThread m_thread;

    // Guards m_writer: the writer thread, or a caller while no writer runs.
    std::mutex m_writeLock;
    CAccessLogWriter m_writer;
};
