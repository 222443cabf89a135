#include "core/OwnEndpointRegistration.h"

COwnEndpointRegistration::COwnEndpointRegistration(EndpointTransport transport,
                                                   std::uint32_t bindAddressNet, int port)
    : m_held(true), m_transport(transport), m_bindAddress(bindAddressNet), m_port(port)
{
    g_OwnEndpoints.Add(transport, bindAddressNet, port);
}

COwnEndpointRegistration::~COwnEndpointRegistration() { Reset(); }

COwnEndpointRegistration::COwnEndpointRegistration(COwnEndpointRegistration&& other) noexcept
    : m_held(other.m_held), m_transport(other.m_transport), m_bindAddress(other.m_bindAddress),
      m_port(other.m_port)
{
    other.m_held = false;
}

COwnEndpointRegistration&
COwnEndpointRegistration::operator=(COwnEndpointRegistration&& other) noexcept
{
    if (this != &other) {
        Reset();
        m_held = other.m_held;
        m_transport = other.m_transport;
        m_bindAddress = other.m_bindAddress;
        m_port = other.m_port;
        other.m_held = false;
    }
    return *this;
}

void COwnEndpointRegistration::Reset()
{
    if (m_held) {
        m_held = false;
        g_OwnEndpoints.Remove(m_transport, m_bindAddress, m_port);
    }
}
