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

long RecordingEngineLink::Record(const QString& call,
                                 const std::function<long(IEngineLink&)>& forward)
{
    Calls.append(call);
    return Forward ? forward(*Forward) : Answer(call);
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
    return Record("StartServices", [](IEngineLink& link) { return link.StartServices(); });
}

long RecordingEngineLink::StopServices()
{
    return Record("StopServices", [](IEngineLink& link) { return link.StopServices(); });
}

long RecordingEngineLink::ApplyServices()
{
    return Record("ApplyServices", [](IEngineLink& link) { return link.ApplyServices(); });
}

long RecordingEngineLink::ReloadSettings()
{
    return Record("ReloadSettings", [](IEngineLink& link) { return link.ReloadSettings(); });
}

long RecordingEngineLink::AccountsChanged()
{
    return Record("AccountsChanged", [](IEngineLink& link) { return link.AccountsChanged(); });
}

long RecordingEngineLink::SaveTraffic()
{
    return Record("SaveTraffic", [](IEngineLink& link) { return link.SaveTraffic(); });
}

long RecordingEngineLink::SaveLeftTime()
{
    return Record("SaveLeftTime", [](IEngineLink& link) { return link.SaveLeftTime(); });
}

long RecordingEngineLink::ShutdownEngine()
{
    return Record("ShutdownEngine", [](IEngineLink& link) { return link.ShutdownEngine(); });
}

long RecordingEngineLink::GetState()
{
    return Record("GetState", [](IEngineLink& link) { return link.GetState(); });
}

long RecordingEngineLink::GetConnectionCount()
{
    return Record("GetConnectionCount",
                  [](IEngineLink& link) { return link.GetConnectionCount(); });
}

long RecordingEngineLink::GetUserCount()
{
    return Record("GetUserCount", [](IEngineLink& link) { return link.GetUserCount(); });
}

long RecordingEngineLink::GetBandwidth()
{
    return Record("GetBandwidth", [](IEngineLink& link) { return link.GetBandwidth(); });
}

long RecordingEngineLink::GetUserConnections(const std::string& user)
{
    return Record(About("GetUserConnections", user),
                  [&user](IEngineLink& link) { return link.GetUserConnections(user); });
}

long RecordingEngineLink::GetUserBandwidth(const std::string& user)
{
    return Record(About("GetUserBandwidth", user),
                  [&user](IEngineLink& link) { return link.GetUserBandwidth(user); });
}

long RecordingEngineLink::GetUserTrafficTotalKb(const std::string& user)
{
    return Record(About("GetUserTrafficTotalKb", user),
                  [&user](IEngineLink& link) { return link.GetUserTrafficTotalKb(user); });
}

void RecordingEngineLink::RequestConnectionList()
{
    Record("RequestConnectionList", [](IEngineLink& link) {
        link.RequestConnectionList();
        return 0L;
    });
}
