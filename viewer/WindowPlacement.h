#pragma once
// Where the viewer's window goes: centred on the screen it opens on.

inline constexpr int kViewerWindowWidth = 800;
inline constexpr int kViewerWindowHeight = 600;

struct WindowOrigin {
    int x = 0;
    int y = 0;
    bool operator==(const WindowOrigin&) const = default;
};

// Top-left corner that centres a window of the given size on a screen of the given size
// (integer halves, so an odd remainder leaves the extra pixel right and below). On a screen
// smaller than the window the origin is negative and the window overlaps both edges evenly.
WindowOrigin CentredOrigin(int screenWidth, int screenHeight, int windowWidth = kViewerWindowWidth,
                           int windowHeight = kViewerWindowHeight);
