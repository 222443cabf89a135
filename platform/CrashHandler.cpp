/*
 * Turns fatal signals, std::terminate and failed allocations into a core dump written by a second
 * process. The normal run installs the handlers and fills g_writer; on a crash ReportCrash starts
 * the writer program, by default this same executable, with a command line beginning with -dump.
 * SetUpCrashHandling sends such a command line to WriteCrashDump, which has gdb attach to the
 * crashed process and write the core. The crashed process waits for that, then exits with 1. Each
 * thread calls InstallThreadHandlers for its own signal stack.
 */
#include "platform/CrashHandler.h"

#include "platform/SecretFile.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/UniqueDescriptor.h"

extern char** environ;

namespace {

// Everything the signal handler needs is prepared here, outside it: no allocation later.
struct WriterCommand {
    char program[4096] = {};
    char folder[4096] = {};
    char pid[24] = {};
    char context[24] = {};
    char tid[24] = {};
};
WriterCommand g_writer;
// Goes from 0 to 1 once and is never reset, so a single thread starts the writer.
std::atomic<int> g_reporting{0};
// Bounds both waits: that of the crashed process for the writer and that of the writer for gdb.
constexpr int WRITER_WAIT_MS = 120000;

// Cuts a value that is too long and always ends it with a zero; capacity must be at least 1, or
// capacity - 1 would wrap around.
void CopyBounded(char* target, size_t capacity, const std::string& value)
{
    size_t n = value.size() < capacity - 1 ? value.size() : capacity - 1;
    std::memcpy(target, value.data(), n);
    target[n] = '\0';
}

// Async-signal-safe decimal and hexadecimal formatting.
void FormatDecimal(char* out, unsigned long long value)
{
    char digits[24];
    int n = 0;
    // Digits come out lowest first and are turned round below. The loop runs at least once, so 0
    // gives "0"; a 64-bit value has at most 20 digits and fits the 24-byte fields.
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value && n < 23);
    for (int i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    out[n] = '\0';
}

// Writes the form that %p reads back in WriteCrashDump. A 64-bit value needs 2 + 16 + 1 = 19
// bytes, and a null pointer gives "0x0".
void FormatPointer(char* out, unsigned long long value)
{
    static const char hex[] = "0123456789abcdef";
    char digits[20];
    int n = 0;
    do {
        digits[n++] = hex[value & 15];
        value >>= 4;
    } while (value && n < 19);
    out[0] = '0';
    out[1] = 'x';
    for (int i = 0; i < n; ++i)
        out[2 + i] = digits[n - 1 - i];
    out[2 + n] = '\0';
}

void OnFaultSignal(int, siginfo_t*, void* context) { CCrashHandler::ReportCrash(context); }

void OnTerminate() { CCrashHandler::ReportCrash(nullptr); }

// ReportCrash does not return, so the process ends at the first failed allocation and
// std::bad_alloc is not thrown.
void OnNewFailure() { CCrashHandler::ReportCrash(nullptr); }

void InitWriterProgram()
{
    // Keeps a path that SetWriterProgram has already given.
    if (g_writer.program[0])
        return;
    char path[4096];
    // readlink adds no terminating zero, so one byte is held back for it.
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0) {
        path[n] = '\0';
        CopyBounded(g_writer.program, sizeof g_writer.program, path);
    }
}

constexpr size_t AltStackSize = 64 * 1024;
constexpr size_t AltStacksPerRegion = 256;

// Alternate signal stacks are cut from large reserved mappings rather than the heap: a thread
// pays no memory until a signal runs on its stack (a heap block dirties the page of the next
// block's header), and thousands of threads do not add a mapping each. Stacks of ended threads
// are handed out again; the regions are never unmapped.
class AltStackPool {
public:
    // Prefers a returned stack, then cuts the next one from the current region. Returns null when
    // no region can be mapped; the pool is then unchanged and a later call tries again.
    void* Take()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_free.empty()) {
            void* memory = m_free.back();
            m_free.pop_back();
            return memory;
        }
        // Also true on the first call, when both are null. A region is 256 stacks of 64 KiB, that
        // is 16 MiB of address space.
        if (m_next == m_end) {
            const size_t bytes = AltStackSize * AltStacksPerRegion;
            void* region = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
            if (region == MAP_FAILED)
                return nullptr;
            m_next = static_cast<char*>(region);
            m_end = m_next + bytes;
        }
        void* memory = m_next;
        m_next += AltStackSize;
        return memory;
    }

    // The memory must come from Take and must no longer be any thread's signal stack, since the
    // next Take may hand it out at once.
    void Give(void* memory)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_free.push_back(memory);
    }

private:
    std::mutex m_lock;
    std::vector<void*> m_free;
    char* m_next = nullptr;
    char* m_end = nullptr;
};

// Never destroyed: threads may end after the static destructors ran.
AltStackPool& g_altStacks = *new AltStackPool;

// Owns the signal stack of one thread and gives it back when the thread ends; memory stays null
// until sigaltstack has accepted the stack.
struct AltStack {
    void* memory = nullptr;
    ~AltStack()
    {
        if (!memory)
            return;
        // Switched off before Give, or another thread could receive this stack while signals here
        // still ran on it.
        stack_t disable{};
        disable.ss_flags = SS_DISABLE;
        ::sigaltstack(&disable, nullptr);
        g_altStacks.Give(memory);
    }
};
thread_local AltStack t_altStack;

// Ignores case, so "-DUMP -p 7" counts; WriteCrashDump lowers the same five characters before it
// parses them.
bool StartsWithDump(const std::string& s)
{
    if (s.size() < 5)
        return false;
    const char* word = "-dump";
    for (int i = 0; i < 5; ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != word[i])
            return false;
    return true;
}

bool WriteText(int fd, const std::string& text)
{
    return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

std::string FindGdb()
{
    // A configured path is final: if it cannot be executed the result is empty, and PATH is not
    // searched.
    const char* configured = std::getenv("TARVIXO_GDB");
    if (configured && *configured)
        return ::access(configured, X_OK) == 0 ? configured : "";
    const char* path = std::getenv("PATH");
    std::string folders = (path && *path) ? path : "/usr/bin:/bin";
    size_t start = 0;
    // For "/usr/bin:/bin" the parts are 0 to 8 and 9 to 13; start then becomes 14, past the size
    // of 13, and the loop ends.
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        std::string candidate = folders.substr(start, end - start) + "/gdb";
        // An empty part of PATH is skipped, as it would turn into "/gdb".
        if (end > start && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::string();
}

// Runs gdb in the dump folder so that the file name needs no quoting. Its exit status or -1.
int RunGdbCore(const std::string& gdb, const std::string& folder, const std::string& fileName,
               long pid)
{
    // These strings must outlive the fork, because argv holds pointers into them.
    std::string pidText = std::to_string(pid);
    std::string generate = "generate-core-file " + fileName;
    const char* argv[] = {gdb.c_str(), "-batch",         "-nx", "-p",     pidText.c_str(),
                          "-ex",       generate.c_str(), "-ex", "detach", nullptr};
    pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        ::umask(077);
        int devNull = ::open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            ::dup2(devNull, STDIN_FILENO);
            ::dup2(devNull, STDOUT_FILENO);
            ::dup2(devNull, STDERR_FILENO);
        }
        // The core's name is relative, so gdb must not start elsewhere. Exit status 126 means the
        // folder could not be entered and 127 that gdb could not be started; WriteCrashDump puts
        // the number in its note.
        if (::chdir(folder.c_str()) != 0)
            ::_exit(126);
        ::execve(gdb.c_str(), const_cast<char* const*>(argv), environ);
        ::_exit(127);
    }
    int status = 0;
    // Polls every 100 ms, at most 1200 times; after that gdb is killed and reaped, and the result
    // is -1.
    for (int waited = 0; waited < WRITER_WAIT_MS; waited += 100) {
        pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 && errno != EINTR)
            return -1;
        ::usleep(100000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return -1;
}

} // namespace

// May be called before or after InstallProcessHandlers, which fills in the path only while it is
// empty.
void CCrashHandler::SetWriterProgram(const std::string& path)
{
    CopyBounded(g_writer.program, sizeof g_writer.program, path);
}

void CCrashHandler::SetProgramFolder(const std::string& folder)
{
    CopyBounded(g_writer.folder, sizeof g_writer.folder, folder);
}

void CCrashHandler::InstallProcessHandlers(bool)
{
    InitWriterProgram();
    // By default SIGPIPE ends the process when it writes to a closed connection; ignored, the
    // write fails with EPIPE instead.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);

    struct sigaction fault {};
    fault.sa_sigaction = OnFaultSignal;
    // SA_ONSTACK runs the handler on the thread's alternate stack, without which an overflow of
    // the normal stack could not be reported. A thread that has none runs it on its normal stack.
    fault.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&fault.sa_mask);
    // SIGABRT brings in abort() and failed assertions as well.
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        ::sigaction(sig, &fault, nullptr);
    std::set_terminate(OnTerminate);
    std::set_new_handler(OnNewFailure);
}

void CCrashHandler::InstallThreadHandlers()
{
    // A repeated call on the same thread changes nothing.
    if (t_altStack.memory)
        return;
    void* memory = g_altStacks.Take();
    if (!memory)
        return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = AltStackSize;
    if (::sigaltstack(&stack, nullptr) != 0) {
        g_altStacks.Give(memory);
        return;
    }
    // Recorded only after success, so the destructor disables and returns only a stack that was
    // really installed.
    t_altStack.memory = memory;
}

// Never returns. It runs inside a signal handler, where the heap or a lock may be in any state, so
// it must keep to the prepared buffers and async-signal-safe calls; it leaves by _exit, which
// skips exit handlers and static destructors.
void CCrashHandler::ReportCrash(void* context)
{
    int expected = 0;
    if (!g_reporting.compare_exchange_strong(expected, 1)) {
        // Another thread reports already; it ends the process.
        for (;;)
            ::pause();
    }
    if (!g_writer.program[0])
        ::_exit(1);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizer has printed what went wrong; a core of its shadow memory would take tens
    // of gigabytes of disk for every failure.
    ::_exit(1);
#endif
    // Formatted now rather than at installation, since a fork in between would change the process
    // number and the thread is known only here.
    FormatDecimal(g_writer.pid, static_cast<unsigned long long>(::getpid()));
    FormatPointer(g_writer.context, reinterpret_cast<unsigned long long>(context));
    FormatDecimal(g_writer.tid, static_cast<unsigned long long>(::syscall(SYS_gettid)));
    char dumpArg[] = "-dump", pArg[] = "-p", eArg[] = "-e", tArg[] = "-t";
    char* argv[] = {g_writer.program, dumpArg, pArg,         g_writer.pid, eArg,
                    g_writer.context, tArg,    g_writer.tid, nullptr};
    // vfork does not copy the address space and holds this thread until the child calls execve or
    // _exit. The child borrows this memory and must do no more than the few calls below.
    pid_t child = ::vfork();
    if (child == 0) {
        if (g_writer.folder[0] && ::chdir(g_writer.folder) != 0) {
            // Stay where we are; the writer finds its folder from the environment.
        }
        ::execve(g_writer.program, argv, environ);
        ::_exit(127);
    }
    if (child > 0) {
        ::prctl(PR_SET_PTRACER, child, 0, 0, 0); // the writer (and its gdb) may attach
        int status = 0;
        // The process has to stay alive while gdb reads its memory, so it polls every 50 ms until
        // the writer ends or the limit is reached.
        for (int waited = 0; waited < WRITER_WAIT_MS; waited += 50) {
            pid_t done = ::waitpid(child, &status, WNOHANG);
            if (done == child || (done < 0 && errno != EINTR))
                break;
            timespec pause{0, 50 * 1000000L};
            ::nanosleep(&pause, nullptr);
        }
    }
    ::_exit(1);
}

// Returns 0 when this run was the dump writer and its work is over, 1 when the handlers are in
// place and the program can go on.
int SetUpCrashHandling(const std::string& commandLine, const std::string& programFolder)
{
    // Comes before the handlers are installed, so a crash of the writer does not start yet another
    // writer.
    if (StartsWithDump(commandLine)) {
        WriteCrashDump(commandLine, programFolder);
        return 0;
    }
    static CCrashHandler handler;
    CCrashHandler::SetProgramFolder(programFolder);
    CCrashHandler::InstallProcessHandlers(true);
    CCrashHandler::InstallThreadHandlers();
    return 1;
}

// The variant without a program folder: the writer then starts in the current folder unless
// SetProgramFolder was called.
int InstallCrashHandlers()
{
    static CCrashHandler handler;
    CCrashHandler::InstallProcessHandlers(false);
    CCrashHandler::InstallThreadHandlers();
    return 1;
}

int WriteCrashDump(const std::string& commandLine, const std::string& programFolder)
{
    EnableDebugPrivilege();
    long pid = 0, tid = 0;
    void* pointers = nullptr;
    std::string lowered = commandLine;
    for (size_t i = 0; i < lowered.size() && i < 5; ++i)
        lowered[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(lowered[i])));
    // Expects the order ReportCrash uses, such as "-dump -p 4120 -e 0x7f00 -t 4121". Fields that
    // do not match stay 0, and a pid of 0 is refused below.
    std::sscanf(lowered.c_str(), "-dump -p %ld -e %p -t %ld", &pid, &pointers, &tid);

    timeval now{};
    ::gettimeofday(&now, nullptr);
    std::tm local{};
    ::localtime_r(&now.tv_sec, &local);
    std::string folder = programFolder + "/dump";
    if (!platform::CreatePrivateFolder(folder))
        return 0;
    // The random number from 0 to 99 makes it unlikely that two dumps of the same millisecond
    // share a name.
    std::srand(static_cast<unsigned>(now.tv_usec ^ ::getpid()));
    char name[96];
    // Digits, hyphens and the extension only: RunGdbCore puts the name into a gdb command without
    // quotes.
    std::snprintf(name, sizeof name, "%04d-%02d-%02d-%02d-%02d-%02d-%02d-%02d.dmp",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, static_cast<int>(now.tv_usec / 1000),
                  std::rand() % 100);
    std::string path = folder + "/" + name;
    // Opened before anything else is tried, so that each later failure has a place for its reason.
    UniqueDescriptor note = platform::OpenPrivateFileForWrite(path);
    if (!note)
        return 0;
    // Signal 0 only tests that the process can be signalled; zero and negative numbers would
    // address process groups instead.
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0) {
        WriteText(note.Get(), FormatErrorText(ESRCH) + "\r\n");
        return 0;
    }
    std::string gdb = FindGdb();
    if (gdb.empty()) {
        WriteText(note.Get(), "couldn't find gdb\r\n");
        return 0;
    }
    note.Reset(); // gdb writes the core file under this name
    int status = RunGdbCore(gdb, folder, name, pid);
    struct stat st {};
    // An exit status of 0 is not enough: the empty note already exists under this name, so only a
    // size above 0 shows that a core was written.
    bool written = status == 0 && ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
    if (written) {
        ::chmod(path.c_str(), 0600);
        return 1;
    }
    note = platform::OpenPrivateFileForWrite(path);
    if (note) {
        WriteText(note.Get(), "gdb could not write the core file (exit status " +
                                  std::to_string(status) + ")\r\n");
    }
    return 0;
}

// Changes no privilege; it reports whether the process already has the capability. A CapEff of
// 0000000000080000 has bit 19 set and gives 1.
int EnableDebugPrivilege()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) == 0) {
            // Skips the 7 characters of "CapEff:"; strtoull passes over the white space after it.
            unsigned long long caps = std::strtoull(line.c_str() + 7, nullptr, 16);
            return (caps >> 19) & 1 ? 1 : 0; // CAP_SYS_PTRACE
        }
    }
    return 0;
}

std::string FormatErrorText(int code)
{
    char buffer[256];
    buffer[0] = '\0';
    // The GNU strerror_r returns the text, which need not be in buffer.
    const char* text = ::strerror_r(code, buffer, sizeof buffer);
    return text ? text : "";
}

std::string GetSystemDescription()
{
    utsname names{};
    if (::uname(&names) != 0)
        return std::string();
    int major = 0, minor = 0;
    // A release such as "6.8.0-45-generic" gives 6 and 8; a number that cannot be read stays 0.
    std::sscanf(names.release, "%d.%d", &major, &minor);
    char text[128];
    bool wide =
        std::strcmp(names.machine, "x86_64") == 0 || std::strcmp(names.machine, "aarch64") == 0;
    std::snprintf(text, sizeof text, "Linux %d.%d %s, PageSize %ld", major, minor,
                  wide ? " x64" : " x86", ::sysconf(_SC_PAGESIZE));
    return text;
}
