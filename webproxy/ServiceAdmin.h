#pragma once
// The web administration on [Port] Admin: a small HTTP server with which a browser on the LAN
// lists the accounts, and the administrator adds, edits and deletes them while an account
// holder changes his own password. One request per connection, Basic credentials on every
// request (plain HTTP: the administration belongs on a trusted LAN). With [System]
// DisableExternalUser on, whatever the account model, a connection that arrives on an address
// that is not one of the local ones is refused. Logins count towards the login failures of the
// account service: wrong passwords slow down, or lock out, the address that sends them.
//
// Files: ServiceAdmin.cpp (request header, login, refusals), ServiceAdminPages.cpp (the pages
// and the form actions).
#include <string>

#include "core/ServiceBasic.h"
#include "webproxy/AdminForm.h"

struct SettingsData;

// The administrator's login name, compared without regard to case.
inline constexpr const char* ADMIN_LOGIN_NAME = "admin";

// The longest form body that the pages take; a request that announces more is refused.
inline constexpr int ADMIN_MAX_FORM_BYTES = 4096;

// What the service keeps of one request's header.
struct AdminRequest {
    std::string RequestLine; // with its CR LF
    std::string UserName;    // of the last Basic credentials that held a ':'
    std::string Password;
    int ContentLength = 0;
    std::string Host;
    std::string Origin;
    std::string Referer;
    std::string LastLine; // the last header line read
    // A NUL byte came in the header (a line, or decoded credentials): answered with 400.
    bool CarriesNul = false;
};

// What a login came to.
enum class AdminLoginResult { Accepted, Refused, Locked };

class CServiceAdmin : public CServiceBasic {
public:
    CServiceAdmin();
    ~CServiceAdmin() override;

    int HandleConnection(ConnectionSlot* slot) override;
    bool AwaitsFirstRequest() const override { return true; }
    // Answers an authenticated request: a page, a redirect, a form's effect, or nothing for
    // a path or method it does not serve. Always 0.
    int BuildPage(ConnectionSlot* slot, const AdminRequest& request, const AdminLogin& login);

    // The fixed logout answer: the browser shows it without asking for credentials again.
    static const char* FarewellAnswer();

private:
    // The answer to a request whose header has been read (0 in every case).
    int Answer(ConnectionSlot* slot, const AdminRequest& request);
    int ReadRequestHeader(ConnectionSlot* slot, AdminRequest& request);
    // One header line with its NUL bytes kept, its line end "\r\n"; a line that fills the
    // buffer comes without one. 1 / 0 (closed, idle, stopped).
    int ReadRawLine(SOCKET s, std::string& line);
    static void ReadHeaderLine(const std::string& line, AdminRequest& request);
    bool ArrivedFromLan(ConnectionSlot* slot, const SettingsData& settings);
    static AdminLoginResult Authenticate(ConnectionSlot* slot, const AdminRequest& request,
                                         const SettingsData& settings, AdminLogin& login);
    // An answer with a short page of its own; what the client sent already is dropped first.
    void SendRefusal(ConnectionSlot* slot, const char* status, const std::string& text);
    void AnswerUnauthenticated(ConnectionSlot* slot, const AdminRequest& request,
                               const SettingsData& settings);

    // ServiceAdminPages.cpp
    void SendListPage(ConnectionSlot* slot, const AdminLogin& login, bool informationPage);
    void RunForm(ConnectionSlot* slot, const AdminRequest& request, const AdminLogin& login);
    std::string ReadFormBody(ConnectionSlot* slot, int contentLength);
    void SendRedirect(ConnectionSlot* slot);
    void SendPage(ConnectionSlot* slot, const std::string& page);
    void SendCrossSiteRefusal(ConnectionSlot* slot);
    // Reads once what the client has sent already and drops it (at most 4097 bytes).
    void DropWaitingBytes(ConnectionSlot* slot);
};

extern CServiceAdmin g_ServiceAdmin;
