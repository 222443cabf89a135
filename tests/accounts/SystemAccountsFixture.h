#pragma once
// Tests of system accounts need PAM and NSS wrapped (pam_wrapper, nss_wrapper preloaded) and
// the NTLM mechanism's leak checks tuned; tests/integration/test_system_accounts.py starts
// them that way. Run directly, they skip.
#include <cstdlib>
#include <string>

inline bool SystemAccountTestsEnabled()
{
    return std::getenv("TARVIXO_SYSTEM_ACCOUNT_TESTS") != nullptr;
}

// The folder of the generated passwd, group, shadow and login.defs files.
inline std::string SystemAccountFixtureDir()
{
    const char* dir = std::getenv("TARVIXO_SYSTEM_ACCOUNT_FIXTURES");
    return dir ? dir : "";
}

#define REQUIRE_SYSTEM_ACCOUNT_WRAPPERS()                                                          \
    do {                                                                                           \
        if (!SystemAccountTestsEnabled())                                                          \
            GTEST_SKIP() << "run through tests/integration/test_system_accounts.py";               \
    } while (0)
