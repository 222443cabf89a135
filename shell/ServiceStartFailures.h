#pragma once
// Why each service did not start at its last start: kept while the engine runs so that a
// one-shot switch ("-start", "-restart", "-update") can tell the administrator and end with a
// failure, as the journal tells it. Callers serialise (the engine lock).
#include <map>
#include <string>
#include <vector>

class CServiceBasic;

class CServiceStartFailures {
public:
    void Record(const CServiceBasic* service, const std::string& reason);
    void Forget(const CServiceBasic* service);
    void ForgetAll();
    // The reason recorded for the service; empty when it started (or was not started).
    std::string Find(const CServiceBasic* service) const;

    // The reasons as printed: one line each, a reason's own line breaks kept as "\n".
    static std::string Join(const std::vector<std::string>& reasons);

private:
    std::map<const CServiceBasic*, std::string> m_reasons;
};
