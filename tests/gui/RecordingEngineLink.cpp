#include "gui/RecordingEngineLink.h"

namespace {

QString About(const char* command, const std::string& user)
{
    return QString::fromLatin1(command) + ' ' + QString::fromStdString(user);
}

} // namespace

RecordingEngineLink::RecordingEngineLink()
    : Answer([this](const QString& call) { return TableAnswer(call); })
{
}

long RecordingEngineLink::TableAnswer(const QString& call) const
{
    const auto listed = Answers.find(call);
    if (listed != Answers.end())
        return listed->second;
    return call == QLatin1String("GetState") || call.contains(' ') ? 0 : 1;
}

long RecordingEngineLink::StartServices()
{
    return Record("StartServices", &IEngineLink::StartServices);
}

long RecordingEngineLink::StopServices()
{
    return Record("StopServices", &IEngineLink::StopServices);
}

long RecordingEngineLink::ApplyServices()
{
    return Record("ApplyServices", &IEngineLink::ApplyServices);
}

long RecordingEngineLink::ReloadSettings()
{
    return Record("ReloadSettings", &IEngineLink::ReloadSettings);
}

long RecordingEngineLink::AccountsChanged()
{
    return Record("AccountsChanged", &IEngineLink::AccountsChanged);
}

long RecordingEngineLink::SaveTraffic() { return Record("SaveTraffic", &IEngineLink::SaveTraffic); }

long RecordingEngineLink::SaveLeftTime()
{
    return Record("SaveLeftTime", &IEngineLink::SaveLeftTime);
}

long RecordingEngineLink::ShutdownEngine()
{
    return Record("ShutdownEngine", &IEngineLink::ShutdownEngine);
}

long RecordingEngineLink::GetState() { return Record("GetState", &IEngineLink::GetState); }

long RecordingEngineLink::GetConnectionCount()
{
    return Record("GetConnectionCount", &IEngineLink::GetConnectionCount);
}

long RecordingEngineLink::GetUserCount()
{
    return Record("GetUserCount", &IEngineLink::GetUserCount);
}

long RecordingEngineLink::GetBandwidth()
{
    return Record("GetBandwidth", &IEngineLink::GetBandwidth);
}

long RecordingEngineLink::GetUserConnections(const std::string& user)
{
    return Record(About("GetUserConnections", user), &IEngineLink::GetUserConnections, user);
}

long RecordingEngineLink::GetUserBandwidth(const std::string& user)
{
    return Record(About("GetUserBandwidth", user), &IEngineLink::GetUserBandwidth, user);
}

long RecordingEngineLink::GetUserTrafficTotalKb(const std::string& user)
{
    return Record(About("GetUserTrafficTotalKb", user), &IEngineLink::GetUserTrafficTotalKb, user);
}

void RecordingEngineLink::RequestConnectionList()
{
    const QString call = QStringLiteral("RequestConnectionList");
    Calls.append(call);
    // Asked without an answer: the answer function still sees the call.
    if (Forward)
        Forward->RequestConnectionList();
    else
        Answer(call);
}
