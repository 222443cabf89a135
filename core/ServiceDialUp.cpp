/*
 * Lists, dials and hangs up PPP links by running pppd on the peers configured on the system. The
 * methods that touch the system look up the paths and check that PPP is available anew, and ask
 * for the current links or peers instead of remembering them. Dial validates the request, passes
 * credentials through a private options file, waits for pppd and turns its exit status into a
 * text.
 */
#include "core/ServiceDialUp.h"

#include <algorithm>
#include <cstdio>

#include "core/TextConvert.h"
#include "platform/PppControl.h"

namespace {

// Field widths of a dial request, in UTF-16 units.
constexpr size_t kMaxEntry = 256;
constexpr size_t kMaxPhone = 128;
constexpr size_t kMaxUser = 256;
constexpr size_t kMaxPassword = 256;
// pppd ends an attempt through its own timeouts; this only bounds a pppd that hangs.
constexpr int kMaxDialSeconds = 300;

// Lets a caller store the message and return 0 in one statement; errText may be null.
int Fail(std::string* errText, const std::string& text)
{
    if (errText)
        *errText = text;
    return 0;
}

// Wraps a value in double quotes for a pppd options file, escaping quotes and backslashes: a"b\c
// becomes "a\"b\\c". Control characters are refused because a newline would end the option's line
// and the rest would be read as another option. On false, quoted holds an unfinished value.
bool QuoteOption(const std::string& value, std::string& quoted)
{
    quoted = "\"";
    // Unsigned, so that UTF-8 bytes above 0x7f do not turn negative and fail the control character
    // test.
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7f)
            return false;
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += static_cast<char>(c);
    }
    quoted += '"';
    return true;
}

} // namespace

bool CServiceDialUp::IsConnected()
{
    PppPaths paths = GetPppPaths();
    return IsPppAvailable(paths) && !ListActivePppLinks(paths).empty();
}

int CServiceDialUp::GetEntries(std::vector<std::string>& entries)
{
    entries.clear();
    PppPaths paths = GetPppPaths();
    if (!IsPppAvailable(paths))
        return 0;
    entries = ListPppPeers(paths);
    return static_cast<int>(entries.size());
}

// Returns 1 only when there was at least one link and each was stopped. 0 with errText untouched
// means PPP is not available or nothing was connected.
int CServiceDialUp::HangUpAll(std::string& errText)
{
    PppPaths paths = GetPppPaths();
    if (!IsPppAvailable(paths))
        return 0;
    std::vector<std::string> links = ListActivePppLinks(paths);
    if (links.empty())
        return 0;
    int result = 1;
    for (const auto& link : links) {
        std::string error;
        // A failure does not end the loop. If the second of three links fails, the third is still
        // stopped, and the result is 0 with the second's error; with several failures the last
        // error remains.
        if (!StopPppLink(paths, link, error)) {
            errText = error;
            result = 0;
        }
    }
    return result;
}

// Writes one line for each value given: user bob without a password yields only user "bob". Two
// empty values succeed with empty options, which tells Dial that no file is needed. After a 0 the
// options may already hold the user line and must not be used.
int CServiceDialUp::BuildCredentialOptions(const std::string& user, const std::string& password,
                                           std::string& options)
{
    options.clear();
    std::string quoted;
    if (!user.empty()) {
        if (!QuoteOption(user, quoted))
            return 0;
        options += "user " + quoted + "\n";
    }
    if (!password.empty()) {
        if (!QuoteOption(password, quoted))
            return 0;
        options += "password " + quoted + "\n";
    }
    return 1;
}

std::string CServiceDialUp::DialErrorText(int exitStatus)
{
    switch (exitStatus) {
    case 1: return "pppd failed: a fatal error occurred.";
    case 2: return "pppd failed: the options of the entry are wrong.";
    case 3: return "pppd failed: it needs root privileges.";
    case 4: return "pppd failed: the kernel does not support PPP.";
    case 5: return "pppd failed: it was stopped by a signal.";
    case 6: return "pppd failed: the serial port could not be locked.";
    case 7: return "pppd failed: the serial port could not be opened.";
    case 8: return "pppd failed: the connect script failed.";
    case 9: return "pppd failed: the pty command could not be run.";
    case 10: return "pppd failed: the PPP negotiation failed.";
    case 11: return "pppd failed: the peer failed to authenticate itself.";
    case 12: return "pppd failed: the link was idle.";
    case 13: return "pppd failed: the connect time limit was reached.";
    case 15: return "pppd failed: the peer does not answer.";
    case 16: return "pppd failed: the modem hung up.";
    case 17: return "pppd failed: a loopback was detected.";
    case 18: return "pppd failed: the init script failed.";
    case 19: return "pppd failed: authentication to the peer failed.";
    default: break;
    }
    char text[64];
    // Statuses without a case above end here, such as 14. The longest int takes 11 characters,
    // which makes 40 with the terminating null, so the buffer suffices.
    std::snprintf(text, sizeof(text), "Undefined RAS Dial Error (%d).", exitStatus);
    return text;
}

int CServiceDialUp::Dial(const std::string& entry, const std::string& phone,
                         const std::string& user, const std::string& password, std::string* errText)
{
    PppPaths paths = GetPppPaths();
    // The one failure that leaves errText untouched.
    if (!IsPppAvailable(paths))
        return 0;
    if (Utf16Length(entry) > kMaxEntry || Utf16Length(phone) > kMaxPhone ||
        Utf16Length(user) > kMaxUser || Utf16Length(password) > kMaxPassword)
        return Fail(errText, "A dial-up setting is too long.");
    // Only a listed peer is dialled: pppd reads the named file as privileged options.
    std::vector<std::string> entries = ListPppPeers(paths);
    // The name must equal a listed one exactly, so a path or an altered spelling is refused before
    // pppd sees it.
    if (entry.empty() || std::find(entries.begin(), entries.end(), entry) == entries.end())
        return Fail(errText, "The dial-up entry \"" + entry + "\" does not exist.");
    if (!phone.empty())
        return Fail(errText, "Another phone number than the entry's cannot be dialled.");
    std::string options;
    if (!BuildCredentialOptions(user, password, options))
        return Fail(errText, "The dial-up user name or password holds a control character.");

    // With updetach pppd goes to the background once the link is up, so the call returns while the
    // connection stays.
    std::vector<std::string> arguments = {"call", entry, "updetach"};
    std::string optionsPath;
    // Credentials go through a file because command line arguments can be seen by other processes.
    if (!options.empty()) {
        if (!WritePrivateFile(options, optionsPath))
            return Fail(errText, "Cannot write the dial-up options.");
        arguments.push_back("file");
        arguments.push_back(optionsPath);
    }
    int exitStatus = 0;
    std::string error;
    int ran = RunPppd(paths, arguments, kMaxDialSeconds, exitStatus, error);
    // Done before the results are looked at, so the password file goes on failure as well as on
    // success.
    RemovePrivateFile(optionsPath); // pppd has read it before it returns
    // Two kinds of failure: pppd could not be run to its end, described by error, or it ended with
    // a status of its own.
    if (!ran)
        return Fail(errText, error);
    if (exitStatus != 0)
        return Fail(errText, DialErrorText(exitStatus));
    return 1;
}
