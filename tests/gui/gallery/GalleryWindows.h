#pragma once
// The windows that scripts/screenshots.sh renders, in order.
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

struct GalleryWindow {
    std::string Name;                 // the picture's file name without ".png"
    std::function<QWidget*()> Create; // the window, not shown yet
    bool CallerOwns = true;           // false: the window belongs to its own class
};

std::vector<GalleryWindow> GalleryWindows();
