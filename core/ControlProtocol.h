#pragma once
// Wire format of the local control channel between the engine (control server) and its GUI or
// command-line clients (control clients).
//
//   server: greeting line (program path), nonce line
//   client: proof line   (client nonce, HMAC of both nonces with the install secret)
//   server: proof line   (HMAC with another label), then the client sends its role line
//   then message lines "id,code,wParam,lParam" (32-bit unsigned decimal) and text blocks.
//
// A text block is the text's lines, each ended by CR LF, then a line "." alone. Lines that start
// with "." are sent with one more "." (removed on receipt), so no text can end a block early or
// smuggle a message line in. Lone CR and LF inside a text travel as CR LF.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Special message ids.
enum : int {
    CTRL_ID_TEXT = -1,            // a text block follows the message line
    CTRL_ID_QUERY_TEXT = -2,      // the reply carries a text block (wParam = capacity)
    CTRL_ID_TEXT_QUERY_TEXT = -3, // both
};

// Message codes (window-message numbers of the original GUI).
enum : unsigned {
    CTRL_MESSAGE_BOX = 0, // event: text = caption line and message
    CTRL_WM_SETTEXT = 12,
    CTRL_WM_SYSCOMMAND = 274,
    CTRL_CB_ADDSTRING = 323,
    CTRL_SC_CLOSE = 61536, // wParam of CTRL_WM_SYSCOMMAND
    CTRL_ACCOUNTS_CHANGED = 32868,
    CTRL_LOG_LINE = 32869,
    CTRL_GET_TRAFFIC_RECEIVED_KB = 32871,
    CTRL_GET_TRAFFIC_SENT_KB = 32872,
    CTRL_GET_TRAFFIC_TOTAL_KB = 32873,
    CTRL_START_SERVICES = 32874,
    CTRL_STOP_SERVICES = 32875,
    CTRL_APPLY_SERVICES = 32876,
    CTRL_RELOAD_SETTINGS = 32877,
    CTRL_GET_BANDWIDTH = 32878,
    CTRL_GET_USER_CONNECTIONS = 32879,
    CTRL_GET_CONNECTION_COUNT = 32880,
    CTRL_GET_USER_COUNT = 32881,
    CTRL_GET_CONNECTION_LIST = 32884,
    CTRL_SHUTDOWN_ENGINE = 32885,
    CTRL_SAVE_TRAFFIC = 32886,
    CTRL_CONNECTION_LIST = 32887,
    CTRL_UNUSED_1 = 32888,
    CTRL_UNUSED_2 = 32889,
    CTRL_SAVE_LEFT_TIME = 32890,
    CTRL_RELOAD_ALL = 32891,
    CTRL_GET_STATE = 32892,
    CTRL_ENGINE_STATE = 33767,
};

// Ports the control server may listen on, first free one wins.
constexpr int CONTROL_PORT_FIRST = 8001;
constexpr int CONTROL_PORT_LAST = 8020;

constexpr const char* CONTROL_ROLE_COMMAND = "Client2Server";
constexpr const char* CONTROL_ROLE_EVENTS = "Server2Client";

// Bounds on what a peer may make us hold.
constexpr size_t CONTROL_MAX_LINE = 64 * 1024;
constexpr size_t CONTROL_MAX_TEXT = 1024 * 1024;
// Largest reply capacity (characters) a command may ask for.
constexpr std::uint64_t CONTROL_MAX_REPLY_CHARS = 1024 * 1024;
// Queues of numeric messages and kept texts.
constexpr size_t CONTROL_MAX_QUEUED = 10;

// One queued or received message. The text is owned (never a pointer in lParam).
struct ControlMessage {
    int id = 0;
    unsigned code = 0;
    std::uint64_t wParam = 0;
    std::uint64_t lParam = 0;
    bool hasText = false;
    std::string text;
};

// "id,code,wParam,lParam\r\n", each as unsigned 32-bit decimal (-1 is 4294967295).
std::string FormatControlLine(int id, unsigned code, std::uint64_t wParam, std::uint64_t lParam);
// Parses a message line; fields that are missing or not numbers read 0.
ControlMessage ParseControlLine(std::string_view line);

// Whether a text block follows the message line.
bool EventCarriesText(int id, unsigned code);
bool CommandCarriesText(int id);
bool ReplyCarriesText(int id);
// Whether a message may wait in a queue (numeric messages only).
bool IsQueueable(int id, unsigned code);

// The wire form of a text block, terminator included.
std::string EncodeTextBlock(std::string_view text);

// Rebuilds a text from the lines of a block (each given without its line end).
class TextBlockDecoder {
public:
    // 1 the line was taken, 0 it was the terminator (Text() is ready), -1 the text is too long.
    int AddLine(std::string_view line);
    bool Done() const { return m_done; }
    std::string Text() const;

private:
    std::string m_text;
    bool m_done = false;
};

// A message-box text: the first line is the caption; the rest the message, or the caption
// again when there is no rest.
void SplitMessageBoxText(std::string_view text, std::string& caption, std::string& message);
