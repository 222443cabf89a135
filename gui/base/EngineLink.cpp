/*
 * Turns each engine request into one call on the shared control client and hands its reply number
 * back unchanged. Plain requests go through Send and those about an account through SendAbout,
 * while the connection list is queued and has no return value. The client is held by reference, so
 * it must outlive this link.
 */
#include "gui/base/EngineLink.h"

#include "core/ControlProtocol.h"
#include "core/ServiceControlClient.h"

long CEngineLink::Send(unsigned code) { return m_client.SendCommand(0, code, 0, 0); }

long CEngineLink::SendAbout(unsigned code, const std::string& user)
{
    // The text is passed as a pointer to the caller's string, and the message id marks the command
    // as carrying text.
    return m_client.SendCommand(CTRL_ID_TEXT, code, 0, 0, &user);
}

long CEngineLink::StartServices() { return Send(CTRL_START_SERVICES); }

long CEngineLink::StopServices() { return Send(CTRL_STOP_SERVICES); }

long CEngineLink::ApplyServices() { return Send(CTRL_APPLY_SERVICES); }

long CEngineLink::ReloadSettings() { return Send(CTRL_RELOAD_SETTINGS); }

long CEngineLink::AccountsChanged() { return Send(CTRL_ACCOUNTS_CHANGED); }

long CEngineLink::SaveTraffic() { return Send(CTRL_SAVE_TRAFFIC); }

long CEngineLink::SaveLeftTime() { return Send(CTRL_SAVE_LEFT_TIME); }

long CEngineLink::ShutdownEngine() { return Send(CTRL_SHUTDOWN_ENGINE); }

long CEngineLink::GetState() { return Send(CTRL_GET_STATE); }

long CEngineLink::GetConnectionCount() { return Send(CTRL_GET_CONNECTION_COUNT); }

long CEngineLink::GetUserCount() { return Send(CTRL_GET_USER_COUNT); }

long CEngineLink::GetBandwidth() { return Send(CTRL_GET_BANDWIDTH); }

long CEngineLink::GetUserConnections(const std::string& user)
{
    return SendAbout(CTRL_GET_USER_CONNECTIONS, user);
}

long CEngineLink::GetUserBandwidth(const std::string& user)
{
    // Same code as GetBandwidth: only the text id and the user name make it a question about one
    // account.
    return SendAbout(CTRL_GET_BANDWIDTH, user);
}

long CEngineLink::GetUserTrafficTotalKb(const std::string& user)
{
    return SendAbout(CTRL_GET_TRAFFIC_TOTAL_KB, user);
}

void CEngineLink::RequestConnectionList()
{
    // The list is long and the window must not wait for it: the flusher sends it.
    m_client.QueueCommand(0, CTRL_GET_CONNECTION_LIST, 0, 0);
}
