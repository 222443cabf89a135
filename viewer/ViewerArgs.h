#pragma once
// The viewer's command line: which page to open and what the window is called.
#include <string>
#include <vector>

// A page that needs no network, so the viewer shows something sensible when started bare.
inline constexpr const char* kDefaultViewerUrl = "about:blank";
inline constexpr const char* kDefaultViewerTitle = "Quorvantis Web Browser";

struct ViewerArgs {
    std::string url = kDefaultViewerUrl;
    std::string title = kDefaultViewerTitle;
};

// Reads the arguments after the program name. Each argument's first character is skipped,
// whatever it is ("-url=", "/url=" and "xurl=" all work), and the rest is matched against
// "url=" and "title=" without regard to case; a later argument overrides an earlier one and
// anything else is ignored.
ViewerArgs ParseViewerArgs(const std::vector<std::string>& args);
