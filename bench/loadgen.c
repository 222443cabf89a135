/* Load generator and origin servers for the proxy benchmarks.
 *
 *   loadgen serve  ECHO_ADDR SOURCE_ADDR
 *       echo server (sends back what it receives; one epoll loop) and source server (sends
 *       bytes until the peer goes away; one thread per connection).
 *   loadgen setup  KIND PROXY TARGET COUNT THREADS
 *       COUNT tunnel set-ups, THREADS at a time: connect, proxy handshake, one byte echoed
 *       through the tunnel, close. Prints "ops N errors E seconds S p50 X p90 Y p99 Z" (us).
 *   loadgen stream KIND PROXY TARGET STREAMS SECONDS [RATE]
 *       STREAMS tunnels to a source server, read for SECONDS. Prints "bytes N seconds S".
 *       With RATE (bytes per second), each tunnel is read no faster than that.
 *   loadgen hold   KIND PROXY TARGET COUNT
 *       opens COUNT tunnels to an echo server (each checked with one echoed byte), prints
 *       "open N errors E", keeps them open until standard input closes.
 *
 * KIND: direct (no proxy; PROXY is ignored), connect (HTTP CONNECT) or socks5 (no login).
 * Addresses are IPv4 "a.b.c.d:port".
 *
 * LOADGEN_SOURCES="a.b.c.d/N" in the environment makes the clients connect from N addresses
 * counting up from a.b.c.d, one after the other (the addresses must exist on this host): a
 * proxy then sees N distinct clients.
 *
 * LOADGEN_LEAN=1 makes the harness spend as little as it can per byte: the source server sends
 * from a memory file by reference and the streams discard what they read (MSG_TRUNC), so that
 * neither end copies the bytes.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum kind { KIND_DIRECT, KIND_CONNECT, KIND_SOCKS5 };

static enum kind g_kind;
static struct sockaddr_in g_proxy, g_target;
static uint32_t g_source_base;   /* host byte order; 0: the system chooses */
static uint32_t g_source_count;
static atomic_uint g_source_next;

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

static void die(const char *what)
{
    perror(what);
    exit(1);
}

static struct sockaddr_in parse_address(const char *text)
{
    struct sockaddr_in a;
    char host[64];
    const char *colon = strrchr(text, ':');
    if (!colon || (size_t)(colon - text) >= sizeof host) {
        fprintf(stderr, "bad address %s\n", text);
        exit(2);
    }
    memcpy(host, text, colon - text);
    host[colon - text] = 0;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(atoi(colon + 1));
    if (inet_pton(AF_INET, host, &a.sin_addr) != 1) {
        fprintf(stderr, "bad address %s\n", text);
        exit(2);
    }
    return a;
}

static enum kind parse_kind(const char *text)
{
    if (!strcmp(text, "direct"))
        return KIND_DIRECT;
    if (!strcmp(text, "connect"))
        return KIND_CONNECT;
    if (!strcmp(text, "socks5"))
        return KIND_SOCKS5;
    fprintf(stderr, "bad kind %s\n", text);
    exit(2);
}

static void raise_file_limit(void)
{
    struct rlimit r;
    if (getrlimit(RLIMIT_NOFILE, &r) == 0) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

static int send_all(int fd, const void *data, size_t size)
{
    const char *p = data;
    while (size > 0) {
        ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        p += n;
        size -= n;
    }
    return 0;
}

static int recv_exact(int fd, void *data, size_t size)
{
    char *p = data;
    while (size > 0) {
        ssize_t n = recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        p += n;
        size -= n;
    }
    return 0;
}

/* The end of the CONNECT answer within the peeked bytes (one past its empty line), or 0. The
 * search starts a few bytes back so that a line end split between two reads is found. */
static size_t answer_end(const char *answer, size_t taken, size_t peeked)
{
    size_t from = taken >= 3 ? taken - 3 : 0;
    for (size_t i = from; i + 4 <= peeked; i++)
        if (!memcmp(answer + i, "\r\n\r\n", 4))
            return i + 4;
    return 0;
}

/* The answer to CONNECT is peeked and only its own bytes are taken, so that no tunnel byte is
 * taken with it: a source starts sending as soon as the tunnel stands. Reading it in one or two
 * calls, as a client does, keeps the set-up figure free of a system call per answer byte. */
static int connect_handshake(int fd)
{
    char request[128], answer[1024];
    char ip[INET_ADDRSTRLEN];
    size_t used = 0;
    inet_ntop(AF_INET, &g_target.sin_addr, ip, sizeof ip);
    int n = snprintf(request, sizeof request, "CONNECT %s:%u HTTP/1.1\r\nHost: %s:%u\r\n\r\n",
                     ip, ntohs(g_target.sin_port), ip, ntohs(g_target.sin_port));
    if (send_all(fd, request, n) < 0)
        return -1;
    for (;;) {
        if (used >= sizeof answer - 1)
            return -1;
        /* Blocks until bytes beyond those taken are there; the peek shows the taken ones
         * no more, since they have left the queue. */
        ssize_t got = recv(fd, answer + used, sizeof answer - 1 - used, MSG_PEEK);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return -1;
        size_t end = answer_end(answer, used, used + (size_t)got);
        size_t take = end ? end - used : (size_t)got;
        if (recv_exact(fd, answer + used, take) < 0)
            return -1;
        used += take;
        if (end)
            break;
    }
    answer[used] = 0;
    /* "HTTP/1.x 200" */
    if (used < 12 || strncmp(answer, "HTTP/1.", 7) || strncmp(answer + 8, " 200", 4))
        return -1;
    return 0;
}

static int socks5_handshake(int fd)
{
    unsigned char greeting[3] = {5, 1, 0}, choice[2];
    unsigned char request[10] = {5, 1, 0, 1};
    unsigned char reply[4 + 16 + 2];
    if (send_all(fd, greeting, sizeof greeting) < 0 || recv_exact(fd, choice, 2) < 0)
        return -1;
    if (choice[0] != 5 || choice[1] != 0)
        return -1;
    memcpy(request + 4, &g_target.sin_addr, 4);
    memcpy(request + 8, &g_target.sin_port, 2);
    if (send_all(fd, request, sizeof request) < 0 || recv_exact(fd, reply, 4) < 0)
        return -1;
    if (reply[0] != 5 || reply[1] != 0)
        return -1;
    size_t rest;
    if (reply[3] == 1)
        rest = 4 + 2;
    else if (reply[3] == 4)
        rest = 16 + 2;
    else if (reply[3] == 3) {
        unsigned char len;
        if (recv_exact(fd, &len, 1) < 0)
            return -1;
        unsigned char name[256 + 2];
        return recv_exact(fd, name, (size_t)len + 2);
    } else
        return -1;
    return recv_exact(fd, reply + 4, rest);
}

/* A socket with a working tunnel to the target, or -1. */
static int open_tunnel(void)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (g_source_count > 0) {
        struct sockaddr_in local;
        memset(&local, 0, sizeof local);
        local.sin_family = AF_INET;
        local.sin_addr.s_addr =
            htonl(g_source_base + atomic_fetch_add(&g_source_next, 1) % g_source_count);
        /* The port is chosen at connect time, per destination: many sources, no port shortage. */
        setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
        if (bind(fd, (const struct sockaddr *)&local, sizeof local) < 0) {
            close(fd);
            return -1;
        }
    }
    const struct sockaddr_in *peer = g_kind == KIND_DIRECT ? &g_target : &g_proxy;
    if (connect(fd, (const struct sockaddr *)peer, sizeof *peer) < 0) {
        close(fd);
        return -1;
    }
    int status = 0;
    if (g_kind == KIND_CONNECT)
        status = connect_handshake(fd);
    else if (g_kind == KIND_SOCKS5)
        status = socks5_handshake(fd);
    if (status < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

static int echo_check(int fd)
{
    char c = 'x', back;
    if (send_all(fd, &c, 1) < 0 || recv_exact(fd, &back, 1) < 0 || back != c)
        return -1;
    return 0;
}

/* ---- servers ---- */

/* The echo server is one epoll loop: set-up figures should not include a thread start. */
static void *echo_loop(void *arg)
{
    int listener = (int)(intptr_t)arg;
    int ep = epoll_create1(EPOLL_CLOEXEC);
    struct epoll_event ev = {.events = EPOLLIN, .data.fd = listener};
    epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev);
    static char buffer[65536];
    struct epoll_event events[256];
    for (;;) {
        int n = epoll_wait(ep, events, 256, 1000);
        for (int i = 0; i < n; i++) {
            int fd = events[i].data.fd;
            if (fd == listener) {
                int client;
                while ((client = accept4(listener, NULL, NULL,
                                         SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0) {
                    int one = 1;
                    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    struct epoll_event cev = {.events = EPOLLIN, .data.fd = client};
                    epoll_ctl(ep, EPOLL_CTL_ADD, client, &cev);
                }
                continue;
            }
            ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            /* Echoed data is small; a peer that does not read loses its connection. */
            if (got <= 0 || send(fd, buffer, got, MSG_NOSIGNAL | MSG_DONTWAIT) != got)
                close(fd);
        }
    }
    return NULL;
}

static char g_source_block[262144];
static int g_source_file = -1; /* the block in memory as a file: sent by reference, not copied */

static void *source_connection(void *arg)
{
    int fd = (int)(intptr_t)arg;
    if (g_source_file >= 0) {
        for (;;) {
            off_t offset = 0;
            ssize_t n;
            while (offset < (off_t)sizeof g_source_block &&
                   ((n = sendfile(fd, g_source_file, &offset,
                                  sizeof g_source_block - offset)) > 0 ||
                    (n < 0 && errno == EINTR))) {
            }
            if (offset < (off_t)sizeof g_source_block)
                break;
        }
    } else {
        while (send_all(fd, g_source_block, sizeof g_source_block) == 0) {
        }
    }
    close(fd);
    return NULL;
}

/* LOADGEN_LEAN=1 (see the top of this file). */
static int lean(void)
{
    const char *text = getenv("LOADGEN_LEAN");
    return text && !strcmp(text, "1");
}

static void open_source_file(void)
{
    int fd = memfd_create("loadgen-source", MFD_CLOEXEC);
    if (fd < 0 || write(fd, g_source_block, sizeof g_source_block) != sizeof g_source_block)
        die("memfd");
    g_source_file = fd;
}

struct listener {
    int fd;
    void *(*handler)(void *);
};

static void *accept_loop(void *arg)
{
    struct listener *l = arg;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    for (;;) {
        int fd = accept4(l->fd, NULL, NULL, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE)
                continue;
            die("accept");
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        pthread_t thread;
        if (pthread_create(&thread, &attr, l->handler, (void *)(intptr_t)fd) != 0)
            close(fd);
    }
    return NULL;
}

static int listen_on(const char *text)
{
    struct sockaddr_in a = parse_address(text);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, (struct sockaddr *)&a, sizeof a) < 0)
        die("bind");
    if (listen(fd, 4096) < 0)
        die("listen");
    return fd;
}

static int serve(const char *echo_address, const char *source_address)
{
    static struct listener source;
    memset(g_source_block, 'S', sizeof g_source_block);
    if (lean()) {
        open_source_file();
        signal(SIGPIPE, SIG_IGN); /* sendfile has no MSG_NOSIGNAL: a client gone is an error */
    }
    int echo = listen_on(echo_address);
    fcntl(echo, F_SETFL, O_NONBLOCK);
    source.fd = listen_on(source_address);
    source.handler = source_connection;
    pthread_t a, b;
    pthread_create(&a, NULL, echo_loop, (void *)(intptr_t)echo);
    pthread_create(&b, NULL, accept_loop, &source);
    printf("serving\n");
    fflush(stdout);
    pthread_join(a, NULL);
    return 0;
}

/* ---- set-up ---- */

struct setup_job {
    int count;
    double *times;   /* microseconds, one per successful op */
    int done;
    int errors;
};

static void *setup_worker(void *arg)
{
    struct setup_job *job = arg;
    for (int i = 0; i < job->count; i++) {
        double start = now();
        int fd = open_tunnel();
        if (fd >= 0 && echo_check(fd) == 0) {
            job->times[job->done++] = (now() - start) * 1e6;
        } else {
            job->errors++;
        }
        if (fd >= 0)
            close(fd);
    }
    return NULL;
}

static int compare_double(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

static double percentile(const double *sorted, int n, double p)
{
    if (n == 0)
        return 0;
    int i = (int)(p / 100.0 * (n - 1) + 0.5);
    return sorted[i];
}

static int setup(int count, int threads)
{
    struct setup_job *jobs = calloc(threads, sizeof *jobs);
    pthread_t *ids = calloc(threads, sizeof *ids);
    double *all = calloc(count, sizeof *all);
    for (int t = 0; t < threads; t++) {
        jobs[t].count = count / threads + (t < count % threads);
        jobs[t].times = calloc(jobs[t].count + 1, sizeof(double));
    }
    double start = now();
    for (int t = 0; t < threads; t++)
        pthread_create(&ids[t], NULL, setup_worker, &jobs[t]);
    int n = 0, errors = 0;
    for (int t = 0; t < threads; t++) {
        pthread_join(ids[t], NULL);
        memcpy(all + n, jobs[t].times, jobs[t].done * sizeof(double));
        n += jobs[t].done;
        errors += jobs[t].errors;
    }
    double seconds = now() - start;
    qsort(all, n, sizeof *all, compare_double);
    printf("ops %d errors %d seconds %.6f p50 %.1f p90 %.1f p99 %.1f\n", n, errors, seconds,
           percentile(all, n, 50), percentile(all, n, 90), percentile(all, n, 99));
    return 0;
}

/* ---- stream ---- */

static atomic_int g_stop;

struct stream_job {
    unsigned long long bytes;
    int failed;
};

static int g_stream_buffer = 262144;
static double g_stream_rate;   /* bytes per second per stream; 0: as fast as it comes */
static int g_discard;          /* read with MSG_TRUNC: the bytes are counted, not copied */

/* Sleeps until a stream that began at start and has read bytes is within its rate again. */
static void keep_to_rate(double start, unsigned long long bytes)
{
    double due = start + bytes / g_stream_rate - now();
    if (due > 0) {
        struct timespec pause = {(time_t)due, (long)((due - (time_t)due) * 1e9)};
        nanosleep(&pause, NULL);
    }
}

static void *stream_worker(void *arg)
{
    struct stream_job *job = arg;
    const int BUFFER = g_stream_buffer;
    char *buffer = malloc(BUFFER);
    int fd = open_tunnel();
    if (fd < 0 || !buffer) {
        job->failed = 1;
        free(buffer);
        if (fd >= 0)
            close(fd);
        return NULL;
    }
    double start = now();
    while (!atomic_load(&g_stop)) {
        if (g_stream_rate > 0)
            keep_to_rate(start, job->bytes);
        ssize_t n = recv(fd, buffer, BUFFER, g_discard ? MSG_TRUNC : 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            job->failed = 1;
            break;
        }
        job->bytes += n;
    }
    close(fd);
    free(buffer);
    return NULL;
}

static int stream(int streams, double seconds)
{
    struct stream_job *jobs = calloc(streams, sizeof *jobs);
    pthread_t *ids = calloc(streams, sizeof *ids);
    /* Many streams at once: smaller reads and stacks, so that a thousand fit comfortably. */
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (streams > 64) {
        g_stream_buffer = 65536;
        pthread_attr_setstacksize(&attr, 256 * 1024);
    }
    double start = now();
    for (int t = 0; t < streams; t++)
        pthread_create(&ids[t], &attr, stream_worker, &jobs[t]);
    struct timespec pause = {(time_t)seconds, (long)((seconds - (time_t)seconds) * 1e9)};
    nanosleep(&pause, NULL);
    atomic_store(&g_stop, 1);
    double elapsed = now() - start;
    unsigned long long total = 0;
    int failed = 0;
    for (int t = 0; t < streams; t++) {
        pthread_join(ids[t], NULL);
        total += jobs[t].bytes;
        failed += jobs[t].failed;
    }
    printf("bytes %llu seconds %.6f failed %d\n", total, elapsed, failed);
    return 0;
}

/* ---- hold ---- */

static int hold(int count)
{
    int *fds = calloc(count, sizeof *fds);
    int open = 0, errors = 0;
    for (int i = 0; i < count; i++) {
        int fd = open_tunnel();
        if (fd >= 0 && echo_check(fd) == 0)
            fds[open++] = fd;
        else {
            errors++;
            if (fd >= 0)
                close(fd);
        }
    }
    printf("open %d errors %d\n", open, errors);
    fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    for (int i = 0; i < open; i++)
        close(fds[i]);
    return 0;
}

static void parse_sources(void)
{
    const char *text = getenv("LOADGEN_SOURCES");
    char host[64];
    const char *slash = text ? strchr(text, '/') : NULL;
    if (!slash || (size_t)(slash - text) >= sizeof host)
        return;
    memcpy(host, text, slash - text);
    host[slash - text] = 0;
    struct in_addr a;
    if (inet_pton(AF_INET, host, &a) != 1 || atoi(slash + 1) <= 0) {
        fprintf(stderr, "bad LOADGEN_SOURCES %s\n", text);
        exit(2);
    }
    g_source_base = ntohl(a.s_addr);
    g_source_count = (uint32_t)atoi(slash + 1);
}

int main(int argc, char **argv)
{
    raise_file_limit();
    parse_sources();
    if (argc == 4 && !strcmp(argv[1], "serve"))
        return serve(argv[2], argv[3]);
    if (argc >= 5) {
        g_kind = parse_kind(argv[2]);
        if (g_kind != KIND_DIRECT)
            g_proxy = parse_address(argv[3]);
        g_target = parse_address(argv[4]);
        if (argc == 7 && !strcmp(argv[1], "setup"))
            return setup(atoi(argv[5]), atoi(argv[6]));
        if ((argc == 7 || argc == 8) && !strcmp(argv[1], "stream")) {
            g_stream_rate = argc == 8 ? atof(argv[7]) : 0;
            g_discard = lean();
            return stream(atoi(argv[5]), atof(argv[6]));
        }
        if (argc == 6 && !strcmp(argv[1], "hold"))
            return hold(atoi(argv[5]));
    }
    fprintf(stderr, "usage: see the top of loadgen.c\n");
    return 2;
}
