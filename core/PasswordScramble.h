#pragma once
// Passwords stored in the INI files are scrambled, one three-character decimal field per
// UTF-16 unit: "%3d" of (K - unit). K is the build setting TARVIXO_SCRAMBLE_KEY.
#include <string>
#include <string_view>

int GetScrambleKey();
// True when every UTF-16 unit of the password gives a field of exactly three characters, so
// that the scrambled form reads back to the same password.
bool CanScramblePassword(std::string_view password);
// The scrambled form of a UTF-8 password. A password that CanScramblePassword refuses gives
// an empty result and ok=false; callers refuse to store it.
std::string ScramblePassword(std::string_view password, bool* ok = nullptr);
// Restores a scrambled text: whole groups of three characters, the rest ignored.
std::string UnscramblePassword(std::string_view scrambled);
// The message shown when a password cannot be stored.
const char* PasswordNotStorableText();
