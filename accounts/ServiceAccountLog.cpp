// The access log: one line per request to the GUI and to the log file of the day.
#include "accounts/ServiceAccount.h"

#include "accounts/AccessLogFile.h"
#include "accounts/AccessLogLine.h"
#include "accounts/SlotPeer.h"
#include "core/Clock.h"
#include "core/ControlProtocol.h"
#include "core/ProgramHelpers.h"
#include "core/ServiceControl.h"
#include "core/Settings.h"
#include "core/UrlCoding.h"
#include "platform/TimeZone.h"

void CServiceAccount::WriteAccessLog(const ConnectionSlot* slot, const std::string& request,
                                     int status, std::int64_t bytes, const std::string& kind,
                                     const std::string& extra, const std::string& user)
{
    // A name passed in wins over the connection's account; a request with neither is logged as
    // "-".
    std::string userName = user;
    if (userName.empty()) {
        userName = "-";
        if (slot != nullptr)
            if (const auto account = m_connectionAccounts.Find(*slot))
                userName = account->UserName;
    }

    // One snapshot serves the whole call, so a settings change halfway cannot mix old and new
    // values.
    const auto settings = g_Settings.Snapshot();
    if (settings->PicInfo == 0 && IsPictureRequest(request))
        return;

    // The line, the file name and the purge cutoff all use this one time, so they agree even
    // around midnight.
    const std::time_t now = GetClock().Now();
    const AccessLogLine fields{slot != nullptr ? PeerDotted(*slot) : std::string("-"),
                               userName,
                               HideUrlPassword(request),
                               status,
                               bytes,
                               kind,
                               extra};
    const std::string line = FormatAccessLogLine(fields, now, platform::StandardTimeBiasMinutes());
    // A set hook replaces the control channel event; the line never goes to both.
    if (m_hooks.SendLogLine)
        m_hooks.SendLogLine(line);
    else
        g_ServiceControl.SendTextEvent(CTRL_ID_TEXT, CTRL_LOG_LINE, line);

    // Saving needs the switch and a positive number of days. The GUI has its line by now either
    // way.
    if (settings->SaveLogs == 0 || settings->MaxSaveDays <= 0)
        return;
    const std::string folder = settings->LogPath.empty() ? GetLogFolder() : settings->LogPath;
    AccessLogEntry entry;
    entry.Path = AccessLogFilePath(folder, settings->NewLogDaily != 0, now);
    entry.Folder = folder;
    // With 7 days the cutoff lies 604800 seconds back. The cast comes before the multiplication
    // because 25000 days, for example, would already overflow a 32-bit int.
    entry.PurgeCutoff = now - static_cast<std::time_t>(settings->MaxSaveDays) * 86400;
    entry.TickMs = GetClock().TickMs();
    entry.LineWithEnd = line + "\r\n";
    entry.MaxLine = settings->MaxLine;
    // The request only queues the entry; the path and cutoff were fixed above, so a later settings
    // change does not affect it.
    m_logQueue.Push(std::move(entry));
}

void CServiceAccount::FlushAccessLog() { m_logQueue.Flush(); }

void CServiceAccount::StopAccessLog() { m_logQueue.Stop(); }
