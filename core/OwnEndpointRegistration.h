#pragma once
// One listener's entry in g_OwnEndpoints for as long as the registration lives (move-only: it
// goes with the socket it stands for).
#include <cstdint>

#include "core/OwnEndpoints.h"

class COwnEndpointRegistration {
public:
    COwnEndpointRegistration() = default;
    COwnEndpointRegistration(EndpointTransport transport, std::uint32_t bindAddressNet, int port);
    ~COwnEndpointRegistration();
    COwnEndpointRegistration(COwnEndpointRegistration&& other) noexcept;
    COwnEndpointRegistration& operator=(COwnEndpointRegistration&& other) noexcept;
    COwnEndpointRegistration(const COwnEndpointRegistration&) = delete;
    COwnEndpointRegistration& operator=(const COwnEndpointRegistration&) = delete;

    void Reset();

private:
    bool m_held = false;
    EndpointTransport m_transport = EndpointTransport::Tcp;
    std::uint32_t m_bindAddress = 0;
    int m_port = 0;
};
