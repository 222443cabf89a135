/*
 * Writes prefixed lines to standard error while a process-wide atomic switch is on, and builds the
 * text that lists the local addresses and the Internet side.
 */
#include "shell/ServiceJournal.h"

#include "platform/NetAddress.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<bool> g_journalOn{false};
}

void EnableServiceJournal(bool on) { g_journalOn = on; }

bool IsServiceJournalEnabled() { return g_journalOn; }

void WriteServiceJournal(const std::string& line)
{
    if (!g_journalOn)
        return;
    // One write per line: lines of several threads never interleave.
    const std::string text = "Tarvixo: " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

std::string DescribeLocalAddresses(const std::vector<std::uint32_t>& local, std::uint32_t internet,
                                   int internetFound)
{
    std::string text = "Local addresses: ";
    if (local.empty())
        text += "none";
    // The separator goes before each address but the first, so no comma trails.
    for (std::size_t i = 0; i < local.size(); ++i)
        text += (i ? ", " : "") + platform::FormatIPv4(local[i]);
    text += "; Internet side: ";
    // Zero stands for no address. The note in brackets is added only to a nonzero address with
    // internetFound 0.
    if (internet == 0)
        text += "none";
    else
        text +=
            platform::FormatIPv4(internet) +
            (internetFound ? "" : " (no web site answered: kept or taken from the routing table)");
    return text;
}
