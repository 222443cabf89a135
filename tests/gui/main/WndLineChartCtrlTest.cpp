// The line chart, read back from its picture: the first fill, where a value lands, the grid
// column of every second step and a bad line index.
#include <QTest>

#include "gui/main/WndLineChartCtrl.h"

namespace {

constexpr QRgb GREEN = qRgb(0, 255, 0);
constexpr QRgb RED = qRgb(255, 0, 0);

bool ColumnIsGrid(const QImage& image, int x)
{
    for (int y = 0; y < image.height(); ++y)
        if (image.pixel(x, y) != CWndLineChartCtrl::GridColor().rgb())
            return false;
    return true;
}

} // namespace

class WndLineChartCtrlTest : public QObject {
    Q_OBJECT
private slots:
    void FirstFillIsBackgroundAndHatch()
    {
        CWndLineChartCtrl chart;
        chart.resize(120, 80);
        QVERIFY(chart.Picture().isNull());
        QVERIFY(chart.AddItem(QColor(GREEN), 100, 0));
        QVERIFY(chart.AddItem(QColor(RED), 100, 0));
        const QImage& picture = chart.Picture();
        QCOMPARE(picture.size(), QSize(120, 80));
        QSet<QRgb> colours;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                colours.insert(picture.pixel(x, y));
        QCOMPARE(colours, (QSet<QRgb>{CWndLineChartCtrl::BackgroundColor().rgb(),
                                      CWndLineChartCtrl::GridColor().rgb()}));
    }

    void ValuesLandAtTheirHeight()
    {
        CWndLineChartCtrl chart;
        chart.resize(120, 80);
        chart.AddItem(QColor(GREEN), 100, 0);
        chart.AddItem(QColor(RED), 100, 0);
        QVERIFY(chart.SetPos(0, 50));
        QVERIFY(chart.SetPos(1, 250)); // above high: the top edge
        chart.Step();
        QVERIFY(chart.SetPos(0, 50));
        QVERIFY(chart.SetPos(1, 250));
        chart.Step();
        const QImage& picture = chart.Picture();
        const int right = picture.width() - 1;
        QCOMPARE(picture.pixel(right, 40), GREEN); // trunc(0.5 * 80)
        QCOMPARE(picture.pixel(right, 0), RED);
        // The previous segment scrolled by one step and ends where the new one starts.
        QCOMPARE(picture.pixel(right - CWndLineChartCtrl::STEP_WIDTH, 40), GREEN);
    }

    void EverySecondStepAddsOneGridColumn()
    {
        CWndLineChartCtrl chart;
        chart.resize(64, 40);
        chart.AddItem(QColor(GREEN), 100, 0);
        chart.SetPos(0, 0); // drawn below the picture: it hides no grid pixel
        chart.Step();
        chart.Step();
        // The two new strips are horizontal hatch; only the grid line fills a whole column.
        const QImage& picture = chart.Picture();
        int gridColumns = 0;
        for (int x = picture.width() - 2 * CWndLineChartCtrl::STEP_WIDTH; x < picture.width(); ++x)
            gridColumns += ColumnIsGrid(picture, x) ? 1 : 0;
        QCOMPARE(gridColumns, 1);
    }

    void BadIndexChangesNothing()
    {
        CWndLineChartCtrl chart;
        chart.resize(40, 40);
        chart.AddItem(QColor(GREEN), 100, 0);
        QVERIFY(!chart.SetPos(5, 10));
        QVERIFY(!chart.SetPos(-1, 10));
        QVERIFY(chart.SetPos(0, 10));
    }
};

QTEST_MAIN(WndLineChartCtrlTest)
#include "WndLineChartCtrlTest.moc"
