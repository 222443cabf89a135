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
    // Runs once the window is on the screen at its final size, right before the picture:
    // fills what needs that size and waits for what the window draws on its own timers, so
    // the picture never depends on how fast the machine framed the window. False when the
    // window did not come to the state the picture must show (the attempt then fails; a
    // retry runs it again).
    std::function<bool(QWidget* window, QString& problem)> AtRest = {};
};

std::vector<GalleryWindow> GalleryWindows();
