#pragma once
// The viewer's one window: a web view that fills it, cookies off, centred on the screen.
#include <string>

// Shows the page at url in a window titled title and returns when the window is closed: 1 then,
// 0 when no window could be made (no display to open it on).
int RunBrowser(const std::string& url, const std::string& title);
