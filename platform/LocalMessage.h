#pragma once
// One-line messages between processes of the same user over Unix stream sockets in the
// user's runtime folder, without any GUI library (the one-shot modes use them too).
#include <string>
#include <vector>

namespace platform {

// The folder for this user's sockets of the program ($XDG_RUNTIME_DIR/tarvixo, else
// /tmp/tarvixo-<uid>), created 0700. Empty when it cannot be made or belongs to another user.
std::string LocalMessageFolder();
// Sends message plus a line feed to the socket at path and reads one reply line (without its
// line feed) within timeoutMs. False when nothing answered. The peer must run as this user.
bool SendLocalMessage(const std::string& path, const std::string& message, std::string& reply,
                      int timeoutMs);
// The user id of the process at the other end of a connected Unix socket; false when unknown.
bool GetPeerUid(int fd, unsigned& uid);
unsigned CurrentUid();
// The sockets in folder whose names start with prefix and end in ".sock".
std::vector<std::string> ListSockets(const std::string& folder, const std::string& prefix);

} // namespace platform
