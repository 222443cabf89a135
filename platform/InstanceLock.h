#pragma once
// "<program> is running": held by the first process of the program (engine or GUI) until it
// ends. An abstract Unix socket name: binding it holds it, the kernel frees it when the holder
// dies, and every user of the host sees the same name.
#include <string>

#include "platform/UniqueDescriptor.h"

class CInstanceLock {
public:
    CInstanceLock() = default;
    ~CInstanceLock();
    CInstanceLock(const CInstanceLock&) = delete;
    CInstanceLock& operator=(const CInstanceLock&) = delete;

    // 1 this object now holds the name, 0 another process holds it (or it cannot be created).
    int Acquire(const std::string& name);
    bool Held() const { return m_fd.IsOpen(); }
    void Release();

private:
    UniqueDescriptor m_fd;
};
