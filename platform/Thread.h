#pragma once
// Threads with an explicit stack size and a bounded join. No thread is ever killed: a thread
// that does not end in time is detached and left to finish on its own.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <sched.h>

class CPlatformThread {
public:
    CPlatformThread();
    ~CPlatformThread(); // detaches a thread that was neither joined nor detached
    CPlatformThread(const CPlatformThread&) = delete;
    CPlatformThread& operator=(const CPlatformThread&) = delete;

    // Starts body on a new thread with the given stack size (0: the system default).
    // 1 started, 0 failed (no thread exists then).
    int Start(std::function<void()> body, std::size_t stackSize = 0);
    // Waits at most timeoutMs for the thread to end. 1 joined (or there was none), 0 still
    // running (then the thread is detached and forgotten).
    int JoinOrDetach(int timeoutMs);
    bool Started() const { return m_state != nullptr; }

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Stack size of a connection worker; large buffers live on the heap. Sanitizer builds need more.
std::size_t WorkerStackSize();
// Gives the system back the pages of the calling thread's stack below the caller's frame (all but
// the page next to it). A connection that goes on for hours would otherwise keep whatever
// its set-up once touched deeper down; the pages come back zero-filled if they are needed again.
// Does nothing on a thread whose stack bounds are unknown (the main thread).
void ReleaseStackBelowCaller();
// Sleeps while word holds expected (returns at once when it does not; may return early).
void WaitWhileEqual(std::atomic<std::uint32_t>& word, std::uint32_t expected);
// Wakes one thread sleeping in WaitWhileEqual on word.
void WakeOneWaiter(std::atomic<std::uint32_t>& word);
// Number of threads of this process (from the system's task list).
int CountProcessThreads();
// How long the calling thread may run before a thread of equal priority that wakes gets the CPU
// (its scheduling slice). Short suits a thread that works in short bursts between waits (a
// connection's worker): woken, it goes before threads that compute for long instead of waiting
// out their turns. Long suits a thread while it moves bulk data: a thread that wakes to answer
// at once then goes ahead of it; EndLongTurns gives the thread back the turn it chose for itself
// (Short or Usual, the system's default). Policy and nice value are kept; kernels without
// per-thread slices ignore it.
enum class ThreadTurn { Short, Usual, Long };
void SetThreadTurn(ThreadTurn turn);
void EndLongTurns();
// A thread that moves a stream's data keeps off one of the process's CPUs where it may use
// MinCpusToKeepOneFree or more, until KeepOffCpuKeptFree(false) or its next SetThreadTurn other
// than Long: when streams fill every other CPU, a thread that wakes to answer (a set-up, a name
// query) still finds one free, and the packets it sends are not handled behind streams' data.
void KeepOffCpuKeptFree(bool keepOff);
constexpr int MinCpusToKeepOneFree = 4;
// Takes the CPU that threads moving streams keep off out of cpus (the last of them); false, and
// cpus unchanged, when there are fewer than MinCpusToKeepOneFree.
bool TakeOutCpuKeptFree(cpu_set_t& cpus);
// The slice of thread tid (0: the calling thread) in nanoseconds; 0 when the kernel does not say.
std::uint64_t ThreadSliceNs(int tid);
// CPUs this process may run on (its main thread's affinity mask, which no stream narrows; at
// least 1).
int UsableProcessorCount();
// Sleeps the calling thread (used only for short bounded pauses).
void SleepMs(int ms);
