#include "platform/Thread.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <dirent.h>
#include <linux/futex.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "platform/UniqueDirectory.h"

namespace {

// Told by a thread as the last thing its body does, so that a join can wait for it against a
// monotonic deadline and then join a thread that is already on its way out.
struct Completion {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
};

struct ThreadStart {
    std::function<void()> body;
    std::shared_ptr<Completion> completion;
};

void* ThreadEntry(void* param)
{
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(param));
    start->body();
    std::lock_guard<std::mutex> guard(start->completion->lock);
    start->completion->done = true;
    start->completion->ended.notify_all();
    return nullptr;
}

} // namespace

struct CPlatformThread::State {
    pthread_t thread{};
    std::shared_ptr<Completion> completion = std::make_shared<Completion>();
};

CPlatformThread::CPlatformThread() = default;

CPlatformThread::~CPlatformThread()
{
    if (m_state) {
        pthread_detach(m_state->thread);
    }
}

int CPlatformThread::Start(std::function<void()> body, std::size_t stackSize)
{
    if (m_state) {
        return 0;
    }
    auto state = std::make_unique<State>();
    auto* param = new ThreadStart{std::move(body), state->completion};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stackSize > 0) {
        pthread_attr_setstacksize(&attr, stackSize);
    }
    int r = pthread_create(&state->thread, &attr, ThreadEntry, param);
    pthread_attr_destroy(&attr);
    if (r != 0) {
        delete param;
        return 0;
    }
    m_state = std::move(state);
    return 1;
}

int CPlatformThread::JoinOrDetach(int timeoutMs)
{
    if (!m_state) {
        return 1;
    }
    // A monotonic deadline: a change of the wall clock neither stretches nor cuts the wait.
    bool ended = false;
    {
        Completion& completion = *m_state->completion;
        std::unique_lock<std::mutex> lk(completion.lock);
        ended =
            completion.ended.wait_for(lk, std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0),
                                      [&] { return completion.done; });
    }
    // A thread that has told its end only returns from its entry function: the join is short.
    int r = ended ? pthread_join(m_state->thread, nullptr) : ETIMEDOUT;
    if (r != 0) {
        pthread_detach(m_state->thread);
    }
    m_state.reset();
    return r == 0 ? 1 : 0;
}

std::size_t WorkerStackSize()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return 2u << 20;
#else
    return 256u << 10;
#endif
}

namespace {

struct StackBounds {
    std::uintptr_t Low = 0; // lowest usable address; 0: unknown
    std::uintptr_t High = 0;
};

StackBounds CurrentThreadStack()
{
    StackBounds bounds;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) {
        return bounds;
    }
    void* address = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &address, &size) == 0) {
        bounds.Low = reinterpret_cast<std::uintptr_t>(address);
        bounds.High = bounds.Low + size;
    }
    pthread_attr_destroy(&attr);
    return bounds;
}

} // namespace

// Never inlined: the frame address below must be this function's own, not its caller's.
__attribute__((noinline)) void ReleaseStackBelowCaller()
{
    // Asked once per thread; the main thread's answer would cost a read of /proc.
    thread_local bool known = false;
    thread_local StackBounds bounds;
    if (!known) {
        known = true;
        if (getpid() != gettid()) {
            bounds = CurrentThreadStack();
        }
    }
    // The frame address is the real stack even where a sanitizer keeps locals elsewhere.
    const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (bounds.Low == 0 || frame <= bounds.Low || frame >= bounds.High) {
        return;
    }
    static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // The pages below go: what the caller calls next is shallow, and a deeper call only faults a
    // zero page in again. What lies just below the frame address is in use while this runs (its
    // saved registers and locals, and the return address of the madvise call itself, about 120
    // bytes): the page holding them stays, or the call would return to address 0.
    constexpr std::uintptr_t InUseBelowFrame = 1024;
    const std::uintptr_t end = (frame - InUseBelowFrame) & ~(page - 1);
    const std::uintptr_t start = (bounds.Low + page - 1) & ~(page - 1);
    if (end > start) {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the page range is rounded as integers.
        madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
    }
}

// A futex on the word itself: no mutex to hand over after the wake-up, unlike a condition
// variable, so a woken thread runs without a further system call.
void WaitWhileEqual(std::atomic<std::uint32_t>& word, std::uint32_t expected)
{
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected,
            nullptr, nullptr, 0);
}

void WakeOneWaiter(std::atomic<std::uint32_t>& word)
{
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr,
            nullptr, 0);
}

namespace {

// The attributes of sched_getattr and sched_setattr (linux/sched/types.h clashes with the C
// library's sched.h).
struct SchedulingAttributes {
    std::uint32_t Size;
    std::uint32_t Policy;
    std::uint64_t Flags;
    std::int32_t Nice;
    std::uint32_t Priority;
    std::uint64_t Runtime; // for the usual policies: the thread's slice in ns
    std::uint64_t Deadline;
    std::uint64_t Period;
    std::uint32_t UtilMin;
    std::uint32_t UtilMax;
};

} // namespace

namespace {

// The turn a thread chose for itself; a long turn is lent for a while and ends back here.
thread_local ThreadTurn t_ownTurn = ThreadTurn::Usual;
thread_local ThreadTurn t_appliedTurn = ThreadTurn::Usual;

void ApplyThreadTurn(ThreadTurn turn)
{
    if (turn == t_appliedTurn) {
        return; // a worker that serves connection after connection asks the kernel once
    }
    t_appliedTurn = turn;
    // A short turn covers the handling of a request many times over; the long one is the
    // kernel's upper bound for a thread's own slice; 0 asks for the default.
    constexpr std::uint64_t ShortTurnNs = 300'000;
    constexpr std::uint64_t LongTurnNs = 100'000'000;
    SchedulingAttributes attr{};
    if (syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0 ||
        (attr.Policy != SCHED_OTHER && attr.Policy != SCHED_BATCH)) {
        return; // real-time and idle threads keep what they have
    }
    constexpr std::uint64_t ResetOnForkFlag = 0x01; // kept; the utilisation clamps stay alike
    attr.Size = sizeof attr;
    attr.Runtime = turn == ThreadTurn::Short  ? ShortTurnNs
                   : turn == ThreadTurn::Long ? LongTurnNs
                                              : 0;
    attr.Flags &= ResetOnForkFlag;
    syscall(SYS_sched_setattr, 0, &attr, 0);
}

// The CPUs a thread had before it kept off one; given back when it stops.
thread_local cpu_set_t t_cpusBeforeKeepingOff;
thread_local bool t_keepsOffCpu = false;

} // namespace

void KeepOffCpuKeptFree(bool keepOff)
{
    if (keepOff == t_keepsOffCpu) {
        return;
    }
    if (!keepOff) {
        sched_setaffinity(0, sizeof t_cpusBeforeKeepingOff, &t_cpusBeforeKeepingOff);
        t_keepsOffCpu = false;
        return;
    }
    CPU_ZERO(&t_cpusBeforeKeepingOff);
    if (sched_getaffinity(0, sizeof t_cpusBeforeKeepingOff, &t_cpusBeforeKeepingOff) != 0) {
        return;
    }
    cpu_set_t kept = t_cpusBeforeKeepingOff;
    t_keepsOffCpu = TakeOutCpuKeptFree(kept) && sched_setaffinity(0, sizeof kept, &kept) == 0;
}

bool TakeOutCpuKeptFree(cpu_set_t& cpus)
{
    if (CPU_COUNT(&cpus) < MinCpusToKeepOneFree) {
        return false;
    }
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
        if (CPU_ISSET(cpu, &cpus)) {
            CPU_CLR(cpu, &cpus);
            return true;
        }
    }
    return false;
}

void SetThreadTurn(ThreadTurn turn)
{
    if (turn != ThreadTurn::Long) {
        t_ownTurn = turn;
    }
    ApplyThreadTurn(turn);
    if (turn != ThreadTurn::Long) {
        KeepOffCpuKeptFree(false); // a pool worker starts each connection or task on every CPU
    }
}

void EndLongTurns() { ApplyThreadTurn(t_ownTurn); }

std::uint64_t ThreadSliceNs(int tid)
{
    SchedulingAttributes attr{};
    return syscall(SYS_sched_getattr, tid, &attr, sizeof attr, 0) == 0 ? attr.Runtime : 0;
}

int UsableProcessorCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(getpid(), sizeof set, &set) != 0) {
        return 1;
    }
    const int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
}

int CountProcessThreads()
{
    const UniqueDirectory dir = OpenDirectory("/proc/self/task");
    if (!dir) {
        return 0;
    }
    int count = 0;
    while (dirent* e = readdir(dir.get())) {
        if (e->d_name[0] != '.') {
            ++count;
        }
    }
    return count;
}

void SleepMs(int ms)
{
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}
