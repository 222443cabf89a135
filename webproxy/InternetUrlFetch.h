#pragma once
// Fetches an ftp:// or gopher:// URL for a client of the HTTP port that has no upstream proxy,
// and streams it to the client as an HTTP/1.0 answer: a status line, a Content-Type and (when
// the server names the size) a Content-Length, then the bytes; the close ends the answer. An
// ftp directory comes as an HTML listing. A URL that cannot be opened gets a 502 page.
#include <cstdint>
#include <string>

#include "core/ConnectionSlot.h"
#include "platform/Socket.h"

class CServiceBasic;

enum class InternetUrlScheme { Ftp, Gopher };

class CInternetUrlFetch {
public:
    CInternetUrlFetch(CServiceBasic& service, ConnectionSlot* slot, SOCKET client);

    // Opens url (user and password in it are used) only in its own scheme, redirects off, and
    // connects to addressNet (network byte order: the address the caller judged) whatever the
    // URL's host resolves to. true when the URL was opened and the answer began; Bytes() then
    // holds what reached the client. false when the client got the 502 page instead.
    bool Fetch(const std::string& url, InternetUrlScheme scheme, std::uint32_t addressNet);
    std::int64_t Bytes() const { return m_bytes; }

    // Called by the transfer for each block it receives.
    bool TakeBlock(const char* data, std::size_t length);
    bool KeepGoing() const;

private:
    bool SendAnswerHeader(std::int64_t contentLength);
    bool SendToClient(const char* data, std::size_t length);
    void SendBadGateway(const std::string& reason);

    CServiceBasic& m_service;
    ConnectionSlot* m_slot;
    SOCKET m_client;
    std::string m_url;
    InternetUrlScheme m_scheme = InternetUrlScheme::Ftp;
    bool m_directory = false;
    bool m_headerSent = false;
    bool m_clientFailed = false;
    std::string m_listing;
    std::int64_t m_bytes = 0;
    void* m_handle = nullptr;
};

// The Content-Type of a fetched URL: by the gopher item type, or by the ftp file's extension.
std::string InternetUrlContentType(const std::string& url, InternetUrlScheme scheme);
// true for an ftp URL naming a directory: no path, or a path ending in "/".
bool IsFtpDirectoryUrl(const std::string& url);
