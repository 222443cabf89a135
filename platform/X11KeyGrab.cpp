/*
 * Grabs Ctrl+Alt plus one key on the root window and recognises its press among the events the
 * caller reads. KeysymForVirtualKey gives the keysym, GrabCtrlAlt looks up its keycode and grabs
 * it once per lock-key state, and IsGrabbedKeyPress compares events with the stored keycode. A
 * non-zero keycode is the mark of a held grab. The connection is kept as a bare pointer, so
 * Release or the destructor must run before the caller disconnects.
 */
#include "platform/X11KeyGrab.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

constexpr std::uint16_t CTRL_ALT = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
// Caps Lock and (on common layouts) Num Lock change the state a press arrives with.
constexpr std::uint16_t LOCK_VARIANTS[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                           XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
// The modifiers that must match exactly in an event. The lock bits are left out, so their state
// does not matter.
constexpr std::uint16_t COUNTED_MODIFIERS =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

constexpr std::uint32_t XK_F1 = 0xffbe;
constexpr std::uint32_t XK_KP_0 = 0xffb0;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// Searches the server's keyboard table, which has one row of keysyms per keycode, and returns the
// first keycode that carries the keysym in any column. 0 can stand for "none" because X keycodes
// start at 8.
std::uint8_t KeycodeOf(xcb_connection_t* connection, std::uint32_t keysym)
{
    const xcb_setup_t* setup = xcb_get_setup(connection);
    // At most 248, as keycodes run from 8 to 255, so the count fits the request's one-byte field.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, FreeDeleter> reply(
        xcb_get_keyboard_mapping_reply(connection,
                                       xcb_get_keyboard_mapping(connection, setup->min_keycode,
                                                                static_cast<std::uint8_t>(count)),
                                       nullptr));
    if (!reply)
        return 0;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
    const int perKeycode = reply->keysyms_per_keycode;
    for (int k = 0; k < count; ++k)
        for (int i = 0; i < perKeycode; ++i)
            if (keysyms[k * perKeycode + i] == keysym)
                return static_cast<std::uint8_t>(setup->min_keycode + k);
    return 0;
}

} // namespace

CX11KeyGrab::~CX11KeyGrab() { Release(); }

// Letters must come as the codes of capitals: 0x61, the character 'a', is the code of keypad 1
// here and gives 0xffb1. F12 is 0x7b and gives 0xffbe + 11 = 0xffc9.
std::uint32_t CX11KeyGrab::KeysymForVirtualKey(unsigned virtualKey)
{
    if (virtualKey >= 'A' && virtualKey <= 'Z')
        return virtualKey - 'A' + 'a'; // the keysym of the unshifted letter
    if (virtualKey >= '0' && virtualKey <= '9')
        return virtualKey;
    if (virtualKey >= 0x60 && virtualKey <= 0x69)
        return XK_KP_0 + (virtualKey - 0x60);
    if (virtualKey >= 0x70 && virtualKey <= 0x7b)
        return XK_F1 + (virtualKey - 0x70);
    return 0;
}

bool CX11KeyGrab::GrabCtrlAlt(void* connection, std::uint32_t keysym)
{
    // One object holds one grab, so the old one goes first, and it stays gone even if the new one
    // fails.
    Release();
    auto* xcb = static_cast<xcb_connection_t*>(connection);
    if (!xcb || keysym == 0)
        return false;
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(xcb));
    if (screens.rem == 0)
        return false;
    const xcb_window_t rootWindow = screens.data->root;
    // The keycode is looked up once, at this point; after a change of the keyboard mapping the key
    // has to be grabbed again.
    const std::uint8_t keycode = KeycodeOf(xcb, keysym);
    if (keycode == 0)
        return false;
    bool granted = true;
    // X matches the modifier state of a grab exactly, so each combination of the lock keys needs
    // its own grab.
    for (std::uint16_t locks : LOCK_VARIANTS) {
        const xcb_void_cookie_t cookie =
            xcb_grab_key_checked(xcb, 1, rootWindow, CTRL_ALT | locks, keycode, XCB_GRAB_MODE_ASYNC,
                                 XCB_GRAB_MODE_ASYNC);
        // Waits for the server's answer to this request. A null result means success; an error
        // usually means that another client has the combination.
        if (std::unique_ptr<xcb_generic_error_t, FreeDeleter> error{xcb_request_check(xcb, cookie)})
            granted = false;
    }
    // Stored before the outcome is examined, because Release works from these fields and has to
    // undo the variants that were granted when another was refused.
    m_connection = connection;
    m_root = rootWindow;
    m_keycode = keycode;
    if (!granted) {
        Release();
        return false;
    }
    return true;
}

void CX11KeyGrab::Release()
{
    if (m_keycode == 0)
        return;
    auto* xcb = static_cast<xcb_connection_t*>(m_connection);
    for (std::uint16_t locks : LOCK_VARIANTS)
        xcb_ungrab_key(xcb, m_keycode, m_root, CTRL_ALT | locks);
    // Ungrab requests wait in xcb's output buffer; without the flush the key could stay grabbed
    // until something else is sent.
    xcb_flush(xcb);
    m_keycode = 0;
}

bool CX11KeyGrab::IsGrabbedKeyPress(const void* event) const
{
    if (m_keycode == 0 || !event)
        return false;
    const auto* generic = static_cast<const xcb_generic_event_t*>(event);
    // The top bit only marks events sent by another client with SendEvent; it is not part of the
    // event type.
    if ((generic->response_type & 0x7f) != XCB_KEY_PRESS)
        return false;
    const auto* press = static_cast<const xcb_key_press_event_t*>(event);
    // With Num Lock on, the state is 0x1C; the mask 0x4D leaves 0x0C, which is Ctrl+Alt. Shift
    // added gives 0x0D and is no match.
    return press->detail == m_keycode && (press->state & COUNTED_MODIFIERS) == CTRL_ALT;
}
