#pragma once
// The web administration on [Port] Admin: a small HTTP server with which a browser on the LAN
// lists the accounts, and the administrator adds, edits and deletes them while an account
// holder changes his own password. One request per connection, Basic credentials on every
// request (plain HTTP: the administration belongs on a trusted LAN).
//
// Files: ServiceAdmin.cpp (request header, login, refusals), ServiceAdminPages.cpp (the pages
// and the form actions).
#include <string>

#include "core/ServiceBasic.h"
#include "webproxy/AdminForm.h"

struct SettingsData;

// The administrator's login name, compared without regard to case.
inline constexpr const char* ADMIN_LOGIN_NAME = "admin";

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
};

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
    int ReadRequestHeader(ConnectionSlot* slot, AdminRequest& request);
    static void ReadHeaderLine(const std::string& line, AdminRequest& request);
    static int Authenticate(const AdminRequest& request, const SettingsData& settings,
                            AdminLogin& login);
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
