/*
 * Ties one count in a gate to an object and to the thread that took it, which t_place records so
 * that the static calls can find the object.
 */
#include "core/FirstRequestPlace.h"

#include "core/FirstRequestGate.h"

namespace {

thread_local CFirstRequestPlace* t_place = nullptr;

} // namespace

CFirstRequestPlace::~CFirstRequestPlace() { GiveBack(); }

bool CFirstRequestPlace::Take(CFirstRequestGate& gate, std::uint32_t addressNet)
{
    GiveBack();
    if (!gate.TryEnter(addressNet)) {
        return false;
    }
    m_gate = &gate;
    m_address = addressNet;
    t_place = this;
    return true;
}

void CFirstRequestPlace::GiveBackThisThreads()
{
    if (t_place) {
        t_place->GiveBack();
    }
}

bool CFirstRequestPlace::HeldByThisThread() { return t_place != nullptr; }

void CFirstRequestPlace::GiveBack()
{
    if (t_place == this) {
        t_place = nullptr;
    }
    // Clearing m_gate makes a repeated call do nothing: Met followed by the destructor lowers the
    // count once.
    if (m_gate) {
        m_gate->Leave(m_address);
        m_gate = nullptr;
    }
}
