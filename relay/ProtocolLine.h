#pragma once
// Lines of the text protocols (FTP, POP3, SMTP, NNTP) as CServiceBasic::ReadLine returns them.
#include <string_view>

#include "core/ServiceBasic.h"

// A line that ReadLine returned whole (ending in CR LF). A longer one comes back without its
// end and is refused rather than passed on in pieces: its tail would arrive as a line of its own.
bool IsWholeLine(std::string_view line);
// The line without its CR LF.
std::string_view WithoutLineEnd(std::string_view line);
// The part of a command line that the trace file masks: the argument of a line that begins
// with command (any case, e.g. "PASS "), without the line end; nothing for other lines.
TraceSecret CommandArgumentSecret(std::string_view line, std::string_view command);
