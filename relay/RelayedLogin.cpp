/*
 * Brackets a login that a remote server judges with calls to the account service.
 * BeginRelayedLogin must let the attempt through before the password is sent on; RelayLoginVerdict
 * then relays the answer and closes the attempt with either EndLogin or AbandonLogin. Both use the
 * same slot and the same user@host name, so the failures of one user at different servers are
 * counted apart.
 */
#include "relay/RelayedLogin.h"

#include <array>

#include "accounts/ServiceAccount.h"
#include "accounts/TranslatedText.h"
#include "relay/ProtocolLine.h"
#include "relay/SmtpMessages.h"

namespace {

constexpr int LineSize = 4096;
constexpr int MaxReplyLines = 100;

} // namespace

std::string RelayedLoginName(const ServerLogin& login) { return login.User + "@" + login.Host; }

bool BeginRelayedLogin(CServiceBasic& service, ConnectionSlot* slot, const ServerLogin& login,
                       std::string_view errorCode)
{
    const LoginGate gate = g_ServiceAccount.BeginLogin(slot, RelayedLoginName(login));
    if (gate == LoginGate::Judge)
        return true;
    const std::string reason = gate == LoginGate::Locked
                                   ? FormatTranslated("No residual verification times")
                                   : std::string("too many wrong passwords, try again later");
    const std::string line = std::string(errorCode) + " " + reason + "\r\n";
    service.SendText(slot->Socket, line.c_str());
    return false;
}

int RelayLoginVerdict(CServiceBasic& service, ConnectionSlot* slot, SOCKET server, SOCKET client,
                      const ServerLogin& login, std::string_view acceptedCode, bool smtpReply)
{
    std::array<char, LineSize> line{};
    bool accepted = false;
    bool complete = false;
    // The limit ends a reply that never reaches its last line; such a reply counts as incomplete.
    for (int count = 0; count < MaxReplyLines && service.IsRunning(); ++count) {
        // The buffer is tested as a C string, so a line with a NUL before its CR LF is not whole
        // and ends the loop.
        if (!service.ReadLine(server, line.data(), LineSize) || !IsWholeLine(line.data()) ||
            !service.SendText(client, line.data()))
            break;
        // Set anew for each line, so the last line of a multi-line reply decides.
        accepted = std::string_view(line.data()).starts_with(acceptedCode);
        if (!smtpReply || IsLastSmtpReplyLine(line.data())) {
            complete = true;
            break;
        }
    }
    // An answer that never came is no verdict on the password: nothing is counted.
    if (!complete) {
        g_ServiceAccount.AbandonLogin(slot, RelayedLoginName(login));
        return 0;
    }
    g_ServiceAccount.EndLogin(slot, RelayedLoginName(login), accepted);
    return accepted ? 1 : 0;
}
