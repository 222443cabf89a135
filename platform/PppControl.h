#pragma once
// The pppd side of dial-up: peers (phone-book entries), running ppp links, starting pppd and
// stopping links. Paths come from the environment so tests can use a fake pppd and fake trees:
// TARVIXO_PPPD (the program), TARVIXO_PPP_PEERS (peers folder), TARVIXO_SYSFS_NET (network
// interfaces), TARVIXO_PPP_RUN (folder of pppd's pid files).
#include <string>
#include <vector>

struct PppPaths {
    std::string pppd;
    std::string peersDir;
    std::string sysNetDir;
    std::string runDir;
};

PppPaths GetPppPaths();
// True when the pppd program exists and may be run.
bool IsPppAvailable(const PppPaths& paths);
// Plain names of the regular files of the peers folder, sorted; hidden files left out.
std::vector<std::string> ListPppPeers(const PppPaths& paths);
// Names of the network interfaces of type PPP that are up.
std::vector<std::string> ListActivePppLinks(const PppPaths& paths);
// Sends SIGTERM to the pppd of a link, found through the link's pid file. The process must
// still be the pppd program (a stale pid file may name another process). 1, or 0 with a text.
int StopPppLink(const PppPaths& paths, const std::string& link, std::string& error);
// Runs pppd with the arguments (no shell) and waits until it ends, at most maxWaitSeconds.
// 1 with its exit status (128 + signal when killed), or 0 with a text when it could not run.
int RunPppd(const PppPaths& paths, const std::vector<std::string>& arguments, int maxWaitSeconds,
            int& exitStatus, std::string& error);

// A file readable by this user only, in a folder of its own (mode 0700) under TMPDIR or /tmp.
// Holds secrets pppd reads; RemovePrivateFile deletes the file and its folder.
int WritePrivateFile(const std::string& content, std::string& path);
void RemovePrivateFile(const std::string& path);
