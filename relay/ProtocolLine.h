#pragma once
// Lines of the text protocols (FTP, POP3, SMTP, NNTP) as CServiceBasic::ReadLine returns them.
#include <string>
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
// A whole line with neither a NUL nor a CR before its CR LF: the only kind of client line that a
// proxy acts on or passes on (a bare CR would end the line early for a server that reads it).
bool IsCleanCommandLine(std::string_view line);
// Reads the client's next command line (with its CR LF) into line. Only an LF ends it: a CR that
// arrives last waits for the byte after it. A line with a NUL or a bare CR inside is answered
// with malformedAnswer and never passed on, and the next line is read. 1 / 0 (read or send
// failed, or a line longer than the line buffer: the connection ends).
int ReadClientCommand(CServiceBasic& service, SOCKET client, const char* malformedAnswer,
                      std::string& line);
