/*
 * Keeps the latest failure text per service, keyed by the service's address, which is compared but
 * not dereferenced here; Join turns several texts into printable lines.
 */
#include "shell/ServiceStartFailures.h"

void CServiceStartFailures::Record(const CServiceBasic* service, const std::string& reason)
{
    // A later failure of the same service replaces the earlier text.
    m_reasons[service] = reason;
}

void CServiceStartFailures::Forget(const CServiceBasic* service) { m_reasons.erase(service); }

void CServiceStartFailures::ForgetAll() { m_reasons.clear(); }

std::string CServiceStartFailures::Find(const CServiceBasic* service) const
{
    const auto found = m_reasons.find(service);
    return found == m_reasons.end() ? std::string() : found->second;
}

std::string CServiceStartFailures::Join(const std::vector<std::string>& reasons)
{
    std::string text;
    for (const std::string& reason : reasons) {
        for (char c : reason) {
            // Dropping '\r' turns "a\r\nb" into "a\nb"; the '\n' added below ends the reason's
            // last line.
            if (c != '\r')
                text += c;
        }
        text += '\n';
    }
    return text;
}
