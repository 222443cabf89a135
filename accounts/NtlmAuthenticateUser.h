#pragma once
// The user name that a client's NTLM AUTHENTICATE message names, read before the message is
// judged: a wrong password is counted against that name, so that guesses over NTLM and over
// Basic credentials of the same system account share one record.
#include <cstddef>
#include <string>

// The user name without its domain (UTF-16 when the message says so, else single bytes read as
// text); empty when the message is too short or its field lies outside it.
std::string NtlmAuthenticateUser(const unsigned char* message, std::size_t length);
