#pragma once
// Password checks of system accounts through PAM.
#include <string>

// Runs the service's auth and account stacks for the user with the password. 1 when both
// pass, else 0. Calls are serialised (some modules are not thread-safe) and the modules'
// failure delay is not applied, so one wrong password does not hold up other logins.
int PamCheckPassword(const std::string& service, const std::string& user,
                     const std::string& password);
