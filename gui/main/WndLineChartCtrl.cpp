/*
 * Keeps a chart as an off-screen image that is only ever extended at its right edge. Values reach
 * a line through SetPos, Step draws them into the image through DrawSpike, and paintEvent merely
 * copies the image to the screen, so repaints cost no history. Call SetPos once per line before
 * each Step.
 */
#include "gui/main/WndLineChartCtrl.h"

#include <QPainter>

namespace {

// Every second step draws a grid column; the flag is shared by all charts of the process.
bool g_gridStep = false;

} // namespace

CWndLineChartCtrl::CWndLineChartCtrl(QWidget* parent) : QWidget(parent)
{
    // paintEvent covers the whole widget, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

bool CWndLineChartCtrl::AddItem(const QColor& color, int high, int low)
{
    LineChartItem item;
    item.Color = color;
    item.High = high;
    item.Low = low;
    m_items.push_back(item);
    InvalidateCtrl();
    return true;
}

bool CWndLineChartCtrl::SetPos(int index, int value)
{
    if (index < 0 || index >= ItemCount())
        return false;
    LineChartItem& item = m_items[static_cast<std::size_t>(index)];
    // Compared as unsigned numbers: a negative value counts as very large.
    if (static_cast<unsigned>(value) > static_cast<unsigned>(item.High))
        value = item.High;
    // A second call before the next Step would overwrite the value at which the last drawn segment
    // ended, leaving a break in the line.
    item.Previous = item.Current;
    item.Current =
        static_cast<unsigned>(value) < static_cast<unsigned>(item.Low) ? item.Low : value;
    return true;
}

void CWndLineChartCtrl::Step()
{
    DrawSpike();
    update();
}

void CWndLineChartCtrl::InvalidateCtrl()
{
    // Only a missing picture is made, so adding another line keeps what is already drawn.
    if (m_picture.isNull() && width() > 0 && height() > 0) {
        m_picture = QImage(size(), QImage::Format_RGB32);
        QPainter painter(&m_picture);
        painter.setBackgroundMode(Qt::OpaqueMode);
        painter.setBackground(BackgroundColor());
        painter.fillRect(m_picture.rect(), QBrush(GridColor(), Qt::CrossPattern));
    }
    update();
}

void CWndLineChartCtrl::DrawSpike()
{
    if (m_picture.isNull())
        return;
    const int w = m_picture.width();
    const int h = m_picture.height();
    QPainter painter(&m_picture);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Scroll: a copy, since source and target overlap.
    const QImage shifted = m_picture.copy(STEP_WIDTH, 0, w - STEP_WIDTH, h);
    painter.drawImage(0, 0, shifted);

    const QRect strip(w - STEP_WIDTH, 0, STEP_WIDTH, h);
    painter.setBackgroundMode(Qt::OpaqueMode);
    painter.setBackground(BackgroundColor());
    painter.fillRect(strip, QBrush(GridColor(), Qt::HorPattern));

    g_gridStep = !g_gridStep;
    if (g_gridStep) {
        painter.setPen(QPen(GridColor(), 1));
        painter.drawLine(w - 2, 0, w - 2, h);
    }
    for (const LineChartItem& item : m_items) {
        const int range = item.High - item.Low;
        // Without a range there is no scale to divide by.
        if (range == 0)
            continue;
        // Row 0 is the top, hence the subtraction: with Low 0, High 100 and h 80, a value of 25
        // gives 60 and 100 gives 0.
        const auto y = [&](int value) {
            return static_cast<int>(static_cast<float>(range - value) / static_cast<float>(range) *
                                    static_cast<float>(h));
        };
        painter.setPen(QPen(item.Color, 1));
        // The last segment ended at w - 1, which the scroll moved to w - 5; starting there, one
        // pixel left of the strip, joins the two.
        painter.drawLine(strip.left() - 1, y(item.Previous), w - 1, y(item.Current));
    }
}

void CWndLineChartCtrl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_picture.isNull())
        painter.fillRect(rect(), palette().window());
    else
        painter.drawImage(0, 0, m_picture);
}

void CWndLineChartCtrl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_picture.isNull() || m_picture.size() == size() || width() <= 0 || height() <= 0)
        return;
    QImage resized(size(), QImage::Format_RGB32);
    QPainter painter(&resized);
    painter.setBackgroundMode(Qt::OpaqueMode);
    painter.setBackground(BackgroundColor());
    painter.fillRect(resized.rect(), QBrush(GridColor(), Qt::CrossPattern));
    // Growing from 200 to 300 puts the old picture at x = 100; shrinking to 150 puts it at -50,
    // which cuts the 50 oldest columns. Nothing is scaled.
    painter.drawImage(width() - m_picture.width(), 0, m_picture);
    painter.end();
    m_picture = resized;
}
