#pragma once
// A key combination grabbed on the root window of an X display, so that it reaches this
// program whichever window has the focus. The caller owns the display connection and its
// event loop; this class only grabs, releases and recognises the key press. It is built into
// the GUI only (the engine has no display).
#include <cstdint>

class CX11KeyGrab {
public:
    CX11KeyGrab() = default;
    ~CX11KeyGrab();
    CX11KeyGrab(const CX11KeyGrab&) = delete;
    CX11KeyGrab& operator=(const CX11KeyGrab&) = delete;

    // The keysym of a key given as its Windows virtual-key code: letters, digits, the keypad
    // digits and F1..F12; 0 for any other code.
    static std::uint32_t KeysymForVirtualKey(unsigned virtualKey);

    // Grabs Ctrl+Alt+the key on the first screen's root window of the connection (an
    // xcb_connection_t*), with and without Caps Lock and Num Lock. False when the display has
    // no such key or another client holds the combination; nothing stays grabbed then.
    bool GrabCtrlAlt(void* connection, std::uint32_t keysym);
    void Release();
    bool IsGrabbed() const { return m_keycode != 0; }
    // Whether an xcb event (xcb_generic_event_t*) is the press of the grabbed combination.
    bool IsGrabbedKeyPress(const void* event) const;

private:
    void* m_connection = nullptr;
    std::uint32_t m_root = 0;
    std::uint8_t m_keycode = 0;
};
