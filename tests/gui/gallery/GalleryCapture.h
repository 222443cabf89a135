#pragma once
// One window to one PNG as the screen shows it, checked before it counts: a window the window
// manager has framed (unless it has no frame by design), at rest, painted, larger than
// 100 x 50 pixels, and a file that reads back as the same picture. Where the window is and how
// wide its frame is are asked of the X server (xwininfo, and the window manager's
// _NET_FRAME_EXTENTS through xprop): Qt's own frame geometry may have been taken while the
// window manager was still making the frame (it then reads 1 x 1).
#include <QString>

#include <functional>

class QWidget;

// Shows the window and writes its picture to path; atRest, when given, runs once the window is
// at rest and before the picture is taken. False with the reason in problem when the window
// never came up as it should, atRest failed or the file could not be written; the caller may
// try again.
bool CaptureWindow(QWidget* window, const QString& path,
                   const std::function<bool(QWidget*, QString&)>& atRest, QString& problem);
