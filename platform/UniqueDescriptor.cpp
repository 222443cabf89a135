#include "platform/UniqueDescriptor.h"

#include <cerrno>
#include <unistd.h>

void UniqueDescriptor::Reset(int descriptor)
{
    const int old = std::exchange(m_descriptor, descriptor);
    if (old >= 0 && old != descriptor) {
        close(old); // never retried: on Linux the descriptor is gone even after EINTR
    }
}

int UniqueDescriptor::Close()
{
    const int old = Release();
    if (old < 0) {
        return 0;
    }
    return close(old) == 0 ? 0 : errno;
}
