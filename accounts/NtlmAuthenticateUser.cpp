#include "accounts/NtlmAuthenticateUser.h"

#include <cstdint>
#include <string_view>

#include "core/TextConvert.h"

namespace {

// Offsets in the message: the user name's field (length, room, offset) and the flags.
constexpr std::size_t UserNameField = 36;
constexpr std::size_t FlagsField = 60;
constexpr std::uint32_t NegotiateUnicode = 0x00000001;

std::uint32_t ReadLe(const unsigned char* at, std::size_t bytes)
{
    std::uint32_t value = 0;
    for (std::size_t i = bytes; i-- > 0;)
        value = (value << 8) | at[i];
    return value;
}

} // namespace

std::string NtlmAuthenticateUser(const unsigned char* message, std::size_t length)
{
    if (message == nullptr || length < FlagsField + 4)
        return {};
    const std::size_t size = ReadLe(message + UserNameField, 2);
    const std::size_t offset = ReadLe(message + UserNameField + 4, 4);
    if (offset > length || size > length - offset)
        return {};
    const std::string_view bytes(reinterpret_cast<const char*>(message + offset), size);
    std::string user;
    if ((ReadLe(message + FlagsField, 4) & NegotiateUnicode) == 0) {
        user = BytesToText(bytes);
    } else {
        std::u16string wide;
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
            wide.push_back(static_cast<char16_t>(ReadLe(message + offset + i, 2)));
        user = WideToText(wide);
    }
    // A domain written into the name field names the same account as the domain field does.
    const std::size_t backslash = user.rfind('\\');
    return backslash == std::string::npos ? user : user.substr(backslash + 1);
}
