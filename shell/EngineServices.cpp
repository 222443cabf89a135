#include "shell/EngineServices.h"

#include "accounts/ServiceAccount.h"
#include "core/ProgramHelpers.h"
#include "core/Settings.h"
#include "core/TextConvert.h"
#include "platform/AtomicFile.h"
#include "platform/CrashHandler.h"
#include "relay/ServiceDNS.h"
#include "relay/ServiceFTP.h"
#include "relay/ServiceMAP.h"
#include "relay/ServiceNews.h"
#include "relay/ServicePOP3.h"
#include "relay/ServiceSMTP.h"
#include "relay/ServiceSocks5.h"
#include "relay/ServiceTelnet.h"
#include "shell/EngineWiring.h"
#include "shell/ServiceJournal.h"
#include "shell/ServiceRegister.h"
#include "shell/ServiceStartFailures.h"
#include "webproxy/ServiceAdmin.h"
#include "webproxy/ServiceHTTP.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

// One lock for every start, stop, re-apply and settings reload: the start task and two GUIs
// may ask at the same time, and a service must never be started twice.
std::recursive_mutex g_engineLock;
// Under g_engineLock.
CServiceStartFailures g_startFailures;

std::string BindAddress(const SettingsData& settings)
{
    return settings.ServerBindIPAddress.empty() ? "0.0.0.0" : settings.ServerBindIPAddress;
}

bool IsEnabled(const EngineServiceEntry& row, const SettingsData& settings)
{
    return !row.Enabled || row.Enabled(settings) != 0;
}

// The failure text keeps its words as its first line; the lines after it give the reason.
void Report(const EngineServiceEntry& row, int port, const std::string& reason = {})
{
    if (!row.FailureText)
        return;
    std::string text = row.FailureText;
    if (!reason.empty())
        text += "\r\n" + reason;
    g_startFailures.Record(row.Service,
                           g_ServiceControl.ReportPortConflict(text, port, row.DatagramPort != 0));
}

// A value of the file that the row cannot use: the row is not started and this says why.
const SettingsProblem* RowProblem(const EngineServiceEntry& row, const SettingsData& settings)
{
    if (row.PortKey) {
        if (const SettingsProblem* problem =
                FindSettingsProblem(settings.Problems, row.PortSection, row.PortKey))
            return problem;
    }
    return FindSettingsProblem(settings.Problems, "Networks", "ServerBindIPAddress");
}

std::string ListenFailureReason(const EngineServiceEntry& row, const SettingsData& settings,
                                int port)
{
    std::string reason =
        "Cannot listen on " + BindAddress(settings) + " port " + std::to_string(port);
    const int error = row.Service->LastListenError.load();
    if (error != 0)
        reason += ": " + FormatErrorText(error);
    reason += " ([Networks] ServerBindIPAddress=" + BindAddress(settings);
    if (row.PortKey)
        reason +=
            ", [" + std::string(row.PortSection) + "] " + row.PortKey + "=" + std::to_string(port);
    return reason + ").";
}

void JournalStarted(const EngineServiceEntry& row, const SettingsData& settings, int port)
{
    if (row.Name)
        WriteServiceJournal(std::string(row.Name) + " listening on " + BindAddress(settings) +
                            " port " + std::to_string(port) + (row.DatagramPort ? " (UDP)" : ""));
}

// Port mapping listens on one port per entry of its table: one line each, as for a service.
void JournalPortMaps(const SettingsData& settings)
{
    const int count = std::clamp(settings.MapCount, 0, MAX_PORT_MAPS);
    for (int n = 1; n <= count; ++n) {
        const PortMapEntry& entry = settings.MapEntries[n - 1];
        std::string kind = entry.Type == PORTMAP_UDP    ? "UDP"
                           : entry.Type == PORTMAP_HTTP ? "HTTP"
                                                        : "TCP";
        if (entry.Type == PORTMAP_HTTP && !entry.HostSource.empty())
            kind += " for Host " + entry.HostSource;
        WriteServiceJournal("Port map " + std::to_string(n) + " (" + kind + ") listening on " +
                            BindAddress(settings) + " port " + std::to_string(entry.PortIn) +
                            ", to " + entry.Host + " port " + std::to_string(entry.PortOut));
    }
}

// Starts a row with a port: 1 listening, 0 not (reported).
int StartListeningRow(const EngineServiceEntry& row, const SettingsData& settings, int port,
                      bool restart)
{
    if (const SettingsProblem* problem = RowProblem(row, settings)) {
        row.Service->Stop();
        Report(row, 0, problem->Message());
        return 0;
    }
    const int started = restart ? row.Service->Restart(port, BindAddress(settings))
                                : row.Service->Start(port, BindAddress(settings), 1);
    if (!started) {
        Report(row, port, ListenFailureReason(row, settings, port));
        return 0;
    }
    g_startFailures.Forget(row.Service);
    JournalStarted(row, settings, port);
    return 1;
}

void StartRow(const EngineServiceEntry& row, const SettingsData& settings)
{
    if (row.OwnStart) {
        int result = row.OwnStart(settings);
        if (result < 0 && row.DatagramPort)
            Report(row, -result, ListenFailureReason(row, settings, -result));
        else if (result < 0)
            Report(row, -result,
                   "Cannot listen on " + BindAddress(settings) + " port " +
                       std::to_string(-result) + ".");
        else if (result == 0)
            Report(row, 0);
        else {
            g_startFailures.Forget(row.Service);
            if (row.DatagramPort)
                JournalStarted(row, settings, row.DatagramPort);
            if (row.Service == &g_ServiceMAP)
                JournalPortMaps(settings);
        }
        return;
    }
    if (!row.Port) {
        row.Service->Start(
            0, row.Role == EngineServiceRole::Base ? "0.0.0.0" : BindAddress(settings), 1);
        return;
    }
    StartListeningRow(row, settings, row.Port(settings), false);
}

// A save cut short by a kill leaves its hidden temporary beside the file; the program's own
// (its INI files, the daily traffic files) go at the next start.
void RemoveStaleSaveTemporaries()
{
    platform::RemoveStaleTemporaries(GetAppDir(), [](std::string_view name) {
        return name.size() > 4 && EqualsNoCase(name.substr(name.size() - 4), ".ini");
    });
    platform::RemoveStaleTemporaries(GetLogFolder(), [](std::string_view name) {
        return name.size() == 16 && name.starts_with("data") && name.ends_with(".txt") &&
               name.substr(4, 8).find_first_not_of("0123456789") == std::string_view::npos;
    });
}

void ReloadAccounts() { g_ServiceAccount.ReloadAccounts(); }

// For each service that the settings switch on: why it did not start, or why these settings
// would keep it from starting (a value read since its start). Empty when none.
std::string DescribeStartFailures()
{
    std::lock_guard<std::recursive_mutex> guard(g_engineLock);
    auto settings = g_Settings.Snapshot();
    std::vector<std::string> reasons;
    for (const EngineServiceEntry& row : EngineServiceTable()) {
        if (row.Role != EngineServiceRole::Proxy || !IsEnabled(row, *settings))
            continue;
        std::string reason = g_startFailures.Find(row.Service);
        if (reason.empty() && row.FailureText) {
            if (const SettingsProblem* problem = RowProblem(row, *settings))
                reason = std::string(row.FailureText) + "\r\n" + problem->Message();
        }
        if (!reason.empty())
            reasons.push_back(reason);
    }
    return CServiceStartFailures::Join(reasons);
}

// The HTTP port serves http, CONNECT, ftp and gopher URLs: it listens while any of them is on.
int HttpProxyEnabled(const SettingsData& settings)
{
    return settings.StartHttp || settings.StartFTPWeb || settings.StartGopher ||
           settings.StartSecure;
}

int HttpProxyPort(const SettingsData& settings) { return settings.PortHTTP; }

long DispatchAccountCode(unsigned code, const std::string* text)
{
    const std::string user = text ? *text : std::string();
    switch (code) {
    case CTRL_GET_TRAFFIC_RECEIVED_KB:
    case CTRL_GET_TRAFFIC_SENT_KB:
    case CTRL_GET_TRAFFIC_TOTAL_KB:
        return static_cast<long>(static_cast<std::uint32_t>(
            TrafficKilobytes(g_ServiceAccount.GetAccountTraffic(user, static_cast<int>(code)))));
    case CTRL_GET_BANDWIDTH: return g_ServiceAccount.GetBandwidth(user);
    case CTRL_GET_USER_CONNECTIONS: return g_ServiceAccount.CountUserConnections(user);
    case CTRL_GET_CONNECTION_COUNT: return g_ServiceAccount.GetConnectionCount();
    case CTRL_GET_USER_COUNT:
        return g_ServiceAccount.CountOnlineUsers(text ? text->c_str() : nullptr);
    case CTRL_UNUSED_1: return g_ServiceAccount.UnusedHook1(user);
    case CTRL_UNUSED_2: return g_ServiceAccount.UnusedHook2(user);
    default: return 1;
    }
}

class CEngineDispatcher : public IControlDispatcher {
public:
    long DispatchControlCommand(int id, unsigned code, std::uint64_t wParam, std::uint64_t lParam,
                                const std::string* text, std::string* reply) override
    {
        return ::DispatchControlCommand(id, code, wParam, lParam, text, reply);
    }
    int StartAllServices() override { return ::StartAllServices(); }
    int StopAllServices() override { return ::StopAllServices(); }
    int ApplyServiceConfiguration() override { return ::ApplyServiceConfiguration(); }
};

} // namespace

// Start order. Rows keep this order as services are added: housekeeping, then (after the
// account service, which StartAllServices starts itself) HTTP, web administration, FTP,
// SMTP, POP3, News, Telnet, SOCKS, DNS, port mapping.
// Stop order: the Proxy rows in table order, the Base rows, then the account service.
const std::vector<EngineServiceEntry>& EngineServiceTable()
{
    static const std::vector<EngineServiceEntry> table = {
        {&g_ServiceRegister, EngineServiceRole::Base, nullptr, nullptr, nullptr, nullptr, nullptr,
         nullptr, nullptr},
        {&g_ServiceHTTP, EngineServiceRole::Proxy, &HttpProxyEnabled, &HttpProxyPort,
         "HTTP proxy startup failed!", nullptr, "Port", "HTTP", "HTTP proxy"},
        {&g_ServiceAdmin, EngineServiceRole::Proxy,
         [](const SettingsData& s) { return s.StartAdmin; },
         [](const SettingsData& s) { return s.PortAdmin; }, "Admin service startup failed!",
         nullptr, "Port", "Admin", "Web administration"},
        {&g_ServiceFTP, EngineServiceRole::Proxy, [](const SettingsData& s) { return s.StartFtp; },
         [](const SettingsData& s) { return s.PortFTP; }, "FTP proxy startup failed!", nullptr,
         "Port", "FTP", "FTP proxy"},
        // SMTP and POP3 share one switch; each reports its own port.
        {&g_ServiceSMTP, EngineServiceRole::Proxy,
         [](const SettingsData& s) { return s.StartMail; },
         [](const SettingsData& s) { return s.PortSMTP; }, "Mail proxy startup failed!", nullptr,
         "Mail", "PortSMTP", "SMTP proxy"},
        {&g_ServicePOP3, EngineServiceRole::Proxy,
         [](const SettingsData& s) { return s.StartMail; },
         [](const SettingsData& s) { return s.PortPOP3; }, "Mail proxy startup failed!", nullptr,
         "Mail", "PortPOP3", "POP3 proxy"},
        {&g_ServiceNews, EngineServiceRole::Proxy,
         [](const SettingsData& s) { return s.StartNews; },
         [](const SettingsData& s) { return s.PortNews; }, "News proxy startup failed!", nullptr,
         "Port", "News", "News proxy"},
        {&g_ServiceTelnet, EngineServiceRole::Proxy,
         [](const SettingsData& s) { return s.StartTelnet; },
         [](const SettingsData& s) { return s.PortTelnet; }, "Telnet proxy startup failed!",
         nullptr, "Port", "TELNET", "Telnet proxy"},
        {&g_ServiceSocks5, EngineServiceRole::Proxy,
         [](const SettingsData& s) { return s.StartSocks; },
         [](const SettingsData& s) { return s.PortSOCKS; }, "SOCKS proxy startup failed!", nullptr,
         "Port", "SOCKS", "SOCKS proxy"},
        // UDP port 53, bound at the start so that a port held by another DNS server is
        // reported with its holder.
        {&g_ServiceDNS, EngineServiceRole::Proxy, [](const SettingsData& s) { return s.StartDNS; },
         nullptr, "DNS service startup failed!",
         [](const SettingsData& s) {
             return g_ServiceDNS.StartOn(BindAddress(s)) ? 1 : -CServiceDNS::DnsPort;
         },
         nullptr, nullptr, "DNS service", CServiceDNS::DnsPort},
        {&g_ServiceMAP, EngineServiceRole::Proxy, [](const SettingsData& s) { return s.StartMap; },
         nullptr, "MAP service startup failed!",
         [](const SettingsData&) { return g_ServiceMAP.Start(); }, nullptr, nullptr,
         "Port mapping"},
    };
    return table;
}

int StartAllServices()
{
    std::lock_guard<std::recursive_mutex> guard(g_engineLock);
    WireEngineInterfaces();
    g_Settings.Load();
    RemoveStaleSaveTemporaries();
    ReloadAccounts();
    auto settings = g_Settings.Snapshot();
    const auto& table = EngineServiceTable();
    for (const EngineServiceEntry& row : table) {
        if (row.Role == EngineServiceRole::Base)
            StartRow(row, *settings);
    }
    g_ServiceAccount.Start(0, "0.0.0.0", 1);
    for (const EngineServiceEntry& row : table) {
        if (row.Role == EngineServiceRole::Proxy && IsEnabled(row, *settings))
            StartRow(row, *settings);
    }
    return 1;
}

int StopAllServices()
{
    std::lock_guard<std::recursive_mutex> guard(g_engineLock);
    const auto& table = EngineServiceTable();
    for (const EngineServiceEntry& row : table)
        if (row.Role == EngineServiceRole::Proxy)
            row.Service->Stop();
    for (const EngineServiceEntry& row : table)
        if (row.Role == EngineServiceRole::Base)
            row.Service->Stop();
    g_ServiceAccount.Stop();
    g_startFailures.ForgetAll();
    // Everything counted and every line of the stopped services is in its file before the
    // stop is reported.
    g_ServiceAccount.SaveAllMeterFiles();
    g_ServiceAccount.StopAccessLog();
    return 1;
}

int ApplyServiceConfiguration()
{
    std::lock_guard<std::recursive_mutex> guard(g_engineLock);
    auto settings = g_Settings.Snapshot();
    for (const EngineServiceEntry& row : EngineServiceTable()) {
        if (row.Role != EngineServiceRole::Proxy)
            continue;
        bool enabled = IsEnabled(row, *settings);
        if (row.OwnStart) {
            row.Service->Stop();
            if (enabled)
                StartRow(row, *settings);
        } else if (!enabled) {
            g_startFailures.Forget(row.Service);
            row.Service->Stop();
        } else if (!row.Port) {
            row.Service->Start(0, BindAddress(*settings), 1);
        } else {
            StartListeningRow(row, *settings, row.Port(*settings), true);
        }
    }
    return 1;
}

std::string BuildConnectionList()
{
    std::vector<std::uint32_t> addresses;
    std::vector<std::uint32_t> counts;
    std::vector<std::string> names;
    g_ServiceAccount.GetConnectionList(addresses, counts, names);
    std::string text;
    for (std::size_t i = 0; i < addresses.size(); ++i)
        text += FormatConnectionListLine(addresses[i], counts[i], names[i]);
    return text;
}

long DispatchControlCommand(int, unsigned code, std::uint64_t, std::uint64_t,
                            const std::string* text, std::string* reply)
{
    switch (code) {
    case CTRL_ACCOUNTS_CHANGED: ReloadAccounts(); return 1;
    case CTRL_START_SERVICES: {
        g_ServiceControl.ReportServicesState(true);
        // Asked with a text reply (the one-shot switches): why a switched-on service is down.
        const long result = StartAllServices();
        if (reply)
            *reply = DescribeStartFailures();
        return result;
    }
    case CTRL_STOP_SERVICES: g_ServiceControl.ReportServicesState(false); return StopAllServices();
    case CTRL_APPLY_SERVICES: return ApplyServiceConfiguration();
    case CTRL_RELOAD_SETTINGS: {
        std::lock_guard<std::recursive_mutex> guard(g_engineLock);
        g_Settings.Load();
        return 1;
    }
    case CTRL_RELOAD_ALL: {
        // The account service's own store too: it is what authorises connections.
        std::lock_guard<std::recursive_mutex> guard(g_engineLock);
        g_Settings.Load();
        ReloadAccounts();
        if (reply)
            *reply = DescribeStartFailures();
        return 1;
    }
    case CTRL_GET_CONNECTION_LIST: {
        std::string list = BuildConnectionList();
        g_ServiceControl.SendEvent(CTRL_ID_TEXT, CTRL_CONNECTION_LIST, 0, 0, &list);
        return 1;
    }
    case CTRL_SHUTDOWN_ENGINE:
        g_ServiceControl.ReportServicesState(false);
        StopAllServices();
        // Stop of a listening service waits for its listen thread only, never for this worker.
        g_ServiceControl.Stop();
        return 1;
    case CTRL_SAVE_TRAFFIC: g_ServiceAccount.SaveTrafficData(""); return 1;
    case CTRL_SAVE_LEFT_TIME: g_ServiceAccount.SaveLeftTime(); return 1;
    case CTRL_GET_STATE: {
        if (g_ServiceRegister.IsRunning())
            return 1;
        return g_ServiceAccount.IsRunning() ? 2 : 0;
    }
    case CTRL_GET_TRAFFIC_RECEIVED_KB:
    case CTRL_GET_TRAFFIC_SENT_KB:
    case CTRL_GET_TRAFFIC_TOTAL_KB:
    case CTRL_GET_BANDWIDTH:
    case CTRL_GET_USER_CONNECTIONS:
    case CTRL_GET_CONNECTION_COUNT:
    case CTRL_GET_USER_COUNT:
    case CTRL_UNUSED_1:
    case CTRL_UNUSED_2: return DispatchAccountCode(code, text);
    default: return 1;
    }
}

IControlDispatcher& EngineDispatcher()
{
    static CEngineDispatcher dispatcher;
    return dispatcher;
}
