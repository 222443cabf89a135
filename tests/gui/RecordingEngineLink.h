#pragma once
// A stand-in for the engine: it records each command the windows send by its name
// ("StartServices", "GetUserBandwidth bob" for one about an account) and answers from a table.
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "gui/base/IEngineLink.h"

class RecordingEngineLink : public IEngineLink {
public:
    RecordingEngineLink();

    // The commands in the order they were sent, RequestConnectionList included.
    QStringList Calls;
    // Answers by recorded name. One not listed answers 1, but GetState (the services are
    // stopped) and a question about an account answer 0.
    std::map<QString, long> Answers;
    // Gives each answer; by default the table above. A test may replace it, to see the
    // commands among its other steps.
    std::function<long(const QString& call)> Answer;
    // When set, every command also goes to this link, whose reply is the answer.
    std::shared_ptr<IEngineLink> Forward;

    // How often a command was sent.
    int Count(const QString& call) const { return static_cast<int>(Calls.count(call)); }

    long StartServices() override;
    long StopServices() override;
    long ApplyServices() override;
    long ReloadSettings() override;
    long AccountsChanged() override;
    long SaveTraffic() override;
    long SaveLeftTime() override;
    long ShutdownEngine() override;
    long GetState() override;
    long GetConnectionCount() override;
    long GetUserCount() override;
    long GetBandwidth() override;
    long GetUserConnections(const std::string& user) override;
    long GetUserBandwidth(const std::string& user) override;
    long GetUserTrafficTotalKb(const std::string& user) override;
    void RequestConnectionList() override;

private:
    // Records the call, then answers it: from the forward link when there is one.
    template <typename... Params, typename... Args>
    long Record(const QString& call, long (IEngineLink::*command)(Params...), Args&&... args)
    {
        Calls.append(call);
        return Forward ? ((*Forward).*command)(std::forward<Args>(args)...) : Answer(call);
    }
    long TableAnswer(const QString& call) const;
};
