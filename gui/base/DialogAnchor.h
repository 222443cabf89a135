#pragma once
// Keeps controls that are placed by position (not by a layout) in their place while a dialog
// is resized: each registered control keeps its distance to the edges named by its flags,
// stretches between two opposite ones, or stays centred on an axis with neither. Pins set an
// edge to the client area's edge after that. Windows are held weakly: a control that is
// deleted is skipped.
#include <QPointer>
#include <QWidget>

#include <vector>

enum AnchorFlags : int {
    ANCHOR_TOP = 1,
    ANCHOR_LEFT = 2,
    ANCHOR_RIGHT = 4,
    ANCHOR_BOTTOM = 8,
    ANCHOR_PIN_TOP = 0x100,
    ANCHOR_PIN_LEFT = 0x200,
    ANCHOR_PIN_RIGHT = 0x400,
    ANCHOR_PIN_BOTTOM = 0x800,
};

class DialogAnchor {
public:
    // Edges as left, top, right, bottom with right and bottom exclusive (left + width).
    struct Edges {
        int Left = 0;
        int Top = 0;
        int Right = 0;
        int Bottom = 0;
    };
    struct AnchoredWindow {
        QPointer<QWidget> Window;
        int Flags = 0;
        Edges Rect;
    };

    // 1 when window exists and its client rectangle was read.
    int Attach(QWidget* window);
    // AddWindow for the attached dialog's control with that number.
    int AddControl(int controlId, int flags);
    // 1 when the window was registered with its current rectangle in dialog coordinates.
    int AddWindow(QWidget* window, int flags);
    // Lays the registered windows out for the dialog's current size; 0 before Attach.
    int Resize(bool repaint = true);

    // The new rectangle of a window with flags when the client area changes from before to
    // after.
    static Edges Move(Edges rect, int flags, const Edges& before, const Edges& after);

    const std::vector<AnchoredWindow>& Windows() const { return m_windows; }

private:
    QPointer<QWidget> m_window;
    Edges m_clientRect;
    std::vector<AnchoredWindow> m_windows;
};
