#include "accounts/NtlmAuthenticateUser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

void PutLe(std::string& message, std::size_t at, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        message[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// An AUTHENTICATE message whose user-name field holds name (its length and offset as given
// when set), with the Unicode flag as asked.
std::string Authenticate(const std::string& name, bool unicode, std::uint32_t length = ~0u,
                         std::uint32_t offset = 72)
{
    std::string message(72, '\0');
    message.replace(0, 8, std::string("NTLMSSP\0", 8));
    PutLe(message, 8, 3, 4);
    PutLe(message, 60, unicode ? 0x00088201u : 0x00088200u, 4);
    std::string field;
    for (char c : name) {
        field += c;
        if (unicode)
            field += '\0';
    }
    PutLe(message, 36, length == ~0u ? static_cast<std::uint32_t>(field.size()) : length, 2);
    PutLe(message, 38, static_cast<std::uint32_t>(field.size()), 2);
    PutLe(message, 40, offset, 4);
    return message + field;
}

std::string Read(const std::string& message)
{
    return NtlmAuthenticateUser(reinterpret_cast<const unsigned char*>(message.data()),
                                message.size());
}

TEST(NtlmAuthenticateUserTest, ReadsTheNameThatTheMessageNames)
{
    struct Case {
        const char* meaning;
        std::string message;
        const char* user;
    } cases[] = {
        {"UTF-16 name", Authenticate("ntuser", true), "ntuser"},
        {"single-byte name", Authenticate("ntuser", false), "ntuser"},
        {"a domain written into the name is dropped", Authenticate("CORP\\ntuser", true), "ntuser"},
        {"no name", Authenticate("", true), ""},
        {"field running past the message", Authenticate("ntuser", true, 200), ""},
        {"offset past the message", Authenticate("ntuser", true, ~0u, 5000), ""},
        {"message too short for its flags", Authenticate("x", true).substr(0, 60), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.user, Read(c.message)) << c.meaning;
    EXPECT_EQ("", NtlmAuthenticateUser(nullptr, 0));
}

} // namespace
