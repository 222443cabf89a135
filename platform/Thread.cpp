#include "platform/Thread.h"

#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <pthread.h>
#include <time.h>

struct CPlatformThread::State {
    pthread_t thread{};
};

namespace {

void* ThreadEntry(void* param)
{
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(param));
    (*body)();
    return nullptr;
}

} // namespace

CPlatformThread::CPlatformThread() = default;

CPlatformThread::~CPlatformThread()
{
    if (state_) {
        pthread_detach(state_->thread);
    }
}

int CPlatformThread::Start(std::function<void()> body, std::size_t stackSize)
{
    if (state_) {
        return 0;
    }
    auto state = std::make_unique<State>();
    auto* param = new std::function<void()>(std::move(body));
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
    state_ = std::move(state);
    return 1;
}

int CPlatformThread::JoinOrDetach(int timeoutMs)
{
    if (!state_) {
        return 1;
    }
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    int r = pthread_timedjoin_np(state_->thread, nullptr, &deadline);
    if (r != 0) {
        pthread_detach(state_->thread);
    }
    state_.reset();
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

int CountProcessThreads()
{
    DIR* dir = opendir("/proc/self/task");
    if (!dir) {
        return 0;
    }
    int count = 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] != '.') {
            ++count;
        }
    }
    closedir(dir);
    return count;
}

void SleepMs(int ms)
{
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}
