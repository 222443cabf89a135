/*
 * Lays out positioned controls by applying each change of client size to rectangles remembered
 * from the previous one. Attach must come first, as it sets both the dialog and the baseline size;
 * AddControl and AddWindow then record where a control stands now, and each Resize moves those
 * records on before placing the widgets. Rectangles stay in dialog coordinates throughout and are
 * converted only when a widget has another parent.
 */
#include "gui/base/DialogAnchor.h"

#include "gui/base/ControlId.h"

namespace {

DialogAnchor::Edges ClientEdges(const QWidget* window)
{
    return {0, 0, window->width(), window->height()};
}

// One axis: low/high are the control's edges, the client area goes from before to after.
void MoveAxis(int& low, int& high, bool keepLow, bool keepHigh, int beforeLow, int beforeHigh,
              int afterLow, int afterHigh)
{
    // Keeping only the low edge matches no branch, so both edges stay put; this works because
    // ClientEdges starts every client area at 0.
    if (keepLow && keepHigh) {
        high += afterHigh - beforeHigh;
    } else if (keepHigh) {
        low += afterHigh - beforeHigh;
        high += afterHigh - beforeHigh;
    } else if (!keepLow) {
        // Both halves truncate toward zero on their own, as integer division does.
        const int shift = (afterHigh - afterLow) / 2 - (beforeHigh - beforeLow) / 2;
        // A width growing from 101 to 104 shifts by 52 - 50 = 2, where half the difference would
        // give 1.
        low += shift;
        high += shift;
    }
}

} // namespace

int DialogAnchor::Attach(QWidget* window)
{
    if (!window)
        return 0;
    m_window = window;
    m_clientRect = ClientEdges(window);
    return 1;
}

int DialogAnchor::AddControl(int controlId, int flags)
{
    return AddWindow(FindControl(m_window, controlId), flags);
}

int DialogAnchor::AddWindow(QWidget* window, int flags)
{
    if (!window || !m_window)
        return 0;
    const QRect geometry(window->mapTo(m_window, QPoint(0, 0)), window->size());
    // QRect::right() is left + width - 1, so the exclusive edges are computed from the size
    // instead.
    Edges rect{geometry.left(), geometry.top(), geometry.left() + geometry.width(),
               geometry.top() + geometry.height()};
    m_windows.push_back({window, flags, rect});
    return 1;
}

DialogAnchor::Edges DialogAnchor::Move(Edges rect, int flags, const Edges& before,
                                       const Edges& after)
{
    MoveAxis(rect.Left, rect.Right, flags & ANCHOR_LEFT, flags & ANCHOR_RIGHT, before.Left,
             before.Right, after.Left, after.Right);
    MoveAxis(rect.Top, rect.Bottom, flags & ANCHOR_TOP, flags & ANCHOR_BOTTOM, before.Top,
             before.Bottom, after.Top, after.Bottom);
    // A pin overwrites one edge only: the opposite edge stays where MoveAxis left it, and the size
    // changes.
    if (flags & ANCHOR_PIN_TOP)
        rect.Top = after.Top;
    if (flags & ANCHOR_PIN_LEFT)
        rect.Left = after.Left;
    if (flags & ANCHOR_PIN_RIGHT)
        rect.Right = after.Right;
    if (flags & ANCHOR_PIN_BOTTOM)
        rect.Bottom = after.Bottom;
    return rect;
}

int DialogAnchor::Resize(bool repaint)
{
    if (!m_window)
        return 0;
    const Edges now = ClientEdges(m_window);
    for (AnchoredWindow& node : m_windows) {
        node.Rect = Move(node.Rect, node.Flags, m_clientRect, now);
        if (!node.Window)
            continue;
        // Registered windows are the dialog's own children or deeper: place them in their
        // parent's coordinates.
        QPoint topLeft(node.Rect.Left, node.Rect.Top);
        if (QWidget* parent = node.Window->parentWidget(); parent && parent != m_window)
            topLeft = parent->mapFrom(m_window.data(), topLeft);
        node.Window->setGeometry(topLeft.x(), topLeft.y(), node.Rect.Right - node.Rect.Left,
                                 node.Rect.Bottom - node.Rect.Top);
        if (repaint)
            node.Window->update();
    }
    // The next call measures its change from this size; without the update the same growth would
    // be applied twice.
    m_clientRect = now;
    return 1;
}
