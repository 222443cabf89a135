#pragma once
// The few socket calls of the local control channel (127.0.0.1 only). Every wait is a poll()
// of at most the given milliseconds; sends never raise SIGPIPE.
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// 1 readable (or hung up), 0 timeout, -1 error. timeoutMs is capped at 1000.
int PollReadable(int fd, int timeoutMs);
// One recv: bytes read, 0 when the peer closed, -1 on error (EINTR/EAGAIN give -2).
long ReceiveSome(int fd, char* buffer, size_t length, bool peek);
// Sends every byte, waiting for writability in steps of at most 1 s; gives up after
// timeoutMs of no progress. 1 all sent, 0 failed.
int SendAll(int fd, const char* data, size_t length, int timeoutMs);
// Connects to 127.0.0.1:port within timeoutMs; the connected socket or -1.
int ConnectLoopback(int port, int timeoutMs);
// Shuts both directions down (wakes a thread blocked on the socket); the fd stays open.
void ShutdownSocket(int fd);
void CloseSocket(int fd);
// Peer IPv4 address in host byte order, 0 when unknown.
std::uint32_t PeerAddress(int fd);
// A free TCP port on 127.0.0.1 at the moment of the call (tests).
int FindFreeLoopbackPort();

} // namespace platform
