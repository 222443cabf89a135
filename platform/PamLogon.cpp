/*
 * Checks a name and password in one PAM transaction under a process-wide lock. PamCheckPassword
 * gives PAM a callback and a pointer to the credentials, and the modules call Converse to have
 * their prompts answered. The account check runs only after authentication has passed, and a
 * transaction that was started is closed with pam_end.
 */
#include "platform/PamLogon.h"

#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_pamLock;

// Borrows the caller's strings, which outlive the transaction.
struct Answers {
    const std::string* user;
    const std::string* password;
};

int Converse(int count, const struct pam_message** messages, struct pam_response** responses,
             void* data)
{
    if (count <= 0 || count > PAM_MAX_NUM_MSG || !responses || !data)
        return PAM_CONV_ERR;
    auto* answers = static_cast<Answers*>(data);
    // calloc leaves each resp null: the right reply to a plain message, and what the cleanup below
    // tests for.
    auto* replies = static_cast<pam_response*>(calloc(count, sizeof(pam_response)));
    if (!replies)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const char* answer = nullptr;
        // A hidden prompt gets the password and an echoed one the user name; an unknown style
        // fails the whole conversation.
        switch (messages[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF: answer = answers->password->c_str(); break;
        case PAM_PROMPT_ECHO_ON: answer = answers->user->c_str(); break;
        case PAM_ERROR_MSG:
        case PAM_TEXT_INFO: continue;
        default: break;
        }
        if (!answer || !(replies[i].resp = strdup(answer))) {
            // Earlier replies may hold copies of the password, so they are wiped before being
            // freed. Reply i has no text yet.
            for (int j = 0; j < i; ++j) {
                if (replies[j].resp) {
                    explicit_bzero(replies[j].resp, strlen(replies[j].resp));
                    free(replies[j].resp);
                }
            }
            free(replies);
            return PAM_CONV_ERR;
        }
    }
    *responses = replies; // PAM frees them
    return PAM_SUCCESS;
}

// The server answers many clients: a module's failure delay would stall every logon that
// waits for the lock. Wrong passwords are limited by the account service instead.
void NoFailDelay(int, unsigned, void*) {}

} // namespace

int PamCheckPassword(const std::string& service, const std::string& user,
                     const std::string& password)
{
    if (service.empty() || user.empty())
        return 0;
    Answers answers{&user, &password};
    pam_conv conversation{Converse, &answers};
    std::lock_guard<std::mutex> lock(g_pamLock);
    pam_handle_t* handle = nullptr;
    if (pam_start(service.c_str(), user.c_str(), &conversation, &handle) != PAM_SUCCESS)
        return 0;
    void (*delay)(int, unsigned, void*) = NoFailDelay;
    // The item is the function pointer itself, not the address of the variable.
    pam_set_item(handle, PAM_FAIL_DELAY, reinterpret_cast<const void*>(delay));
    int status = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (status == PAM_SUCCESS)
        status = pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    pam_end(handle, status);
    return status == PAM_SUCCESS ? 1 : 0;
}
