#include "core/UpstreamTunnel.h"

#include <atomic>

namespace {

std::atomic<IUpstreamTunnel*> g_UpstreamNtlmTunnel{nullptr};

} // namespace

void SetUpstreamNtlmTunnel(IUpstreamTunnel* tunnel)
{
    g_UpstreamNtlmTunnel.store(tunnel, std::memory_order_release);
}

IUpstreamTunnel* GetUpstreamNtlmTunnel()
{
    return g_UpstreamNtlmTunnel.load(std::memory_order_acquire);
}
