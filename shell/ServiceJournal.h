#pragma once
// Lines for the system journal: in "-service" mode the engine says on standard error what it
// listens on and whom it treats as outside, so an administrator sees it with journalctl.
#include <cstdint>
#include <string>
#include <vector>

// On in "-service" mode; off (the default) writes nothing.
void EnableServiceJournal(bool on);
bool IsServiceJournalEnabled();
// One line to standard error when the journal is on.
void WriteServiceJournal(const std::string& line);

// "Local addresses: 192.168.0.1, 10.0.0.2; Internet side: 203.0.113.5 (no web site answered)"
std::string DescribeLocalAddresses(const std::vector<std::uint32_t>& local, std::uint32_t internet,
                                   int internetFound);
