#pragma once
// The main window's scrolling line chart: each line is a percentage between its low and high,
// and every Step scrolls the picture 4 pixels to the left and draws the new segments. The
// picture lives in an image of the widget's size made when the first line is added, so what
// is drawn can be read back pixel by pixel.
#include <QColor>
#include <QImage>
#include <QWidget>

#include <vector>

class CWndLineChartCtrl : public QWidget {
    Q_OBJECT
public:
    static constexpr int STEP_WIDTH = 4;
    static QColor BackgroundColor() { return QColor(25, 115, 63); }
    static QColor GridColor() { return QColor(39, 174, 96); }

    explicit CWndLineChartCtrl(QWidget* parent = nullptr);

    // Appends a line (current and previous 0) and makes the picture when there is none yet.
    bool AddItem(const QColor& color, int high, int low);
    // Limits value to the line's high and raises it to its low; the current value becomes the
    // previous one. False for an index beyond the lines.
    bool SetPos(int index, int value);
    // Scrolls by one step, draws the new segments and repaints.
    void Step();
    void InvalidateCtrl();

    const QImage& Picture() const { return m_picture; }
    // The line's current value; 0 for an index beyond the lines.
    int CurrentValue(int index) const
    {
        return index >= 0 && index < ItemCount() ? m_items[static_cast<std::size_t>(index)].Current
                                                 : 0;
    }
    int ItemCount() const { return static_cast<int>(m_items.size()); }

protected:
    void paintEvent(QPaintEvent* event) override;
    // The window can be resized: the picture follows, keeping its newest part at the right.
    void resizeEvent(QResizeEvent* event) override;

private:
    struct LineChartItem {
        QColor Color;
        int Low = 0;
        int High = 100;
        int Current = 0;
        int Previous = 0;
    };
    void DrawSpike();

    std::vector<LineChartItem> m_items;
    QImage m_picture;
};
