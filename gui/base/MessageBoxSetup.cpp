#include "gui/base/MessageBoxSetup.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>

#include "core/Language.h"
#include "gui/base/GuiHooks.h"

namespace {

QString Tr(const char* english) { return QString::fromStdString(Translate(english)); }

// Room in a title bar besides the title: the window manager's icon and buttons.
constexpr int TITLE_BAR_EXTRA = 140;

// A box grows wide enough for its whole title: the window manager cuts a title that is
// longer than the window, and a box's title often says what went wrong.
void MakeRoomForTitle(QMessageBox& box)
{
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid || box.windowTitle().isEmpty())
        return;
    QFont titleFont = box.font();
    titleFont.setBold(true);
    const int width =
        QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + TITLE_BAR_EXTRA;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

} // namespace

void SetUpMessageBox(QMessageBox& box, int flags)
{
    switch (flags & 0xF0) {
    case BOX_ICON_ERROR: box.setIcon(QMessageBox::Critical); break;
    case BOX_ICON_QUESTION: box.setIcon(QMessageBox::Question); break;
    case BOX_ICON_WARNING: box.setIcon(QMessageBox::Warning); break;
    case BOX_ICON_INFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
    }
    const bool secondIsDefault = (flags & BOX_DEFAULT_SECOND) != 0;
    switch (flags & 0x0F) {
    case BOX_YES_NO:
        box.addButton(QMessageBox::Yes)->setText(Tr("&Yes"));
        box.addButton(QMessageBox::No)->setText(Tr("&No"));
        box.setDefaultButton(secondIsDefault ? QMessageBox::No : QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
        break;
    case BOX_OK_CANCEL:
        box.addButton(QMessageBox::Ok)->setText(Tr("OK"));
        box.addButton(QMessageBox::Cancel)->setText(Tr("Cancel"));
        box.setDefaultButton(secondIsDefault ? QMessageBox::Cancel : QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    default:
        box.addButton(QMessageBox::Ok)->setText(Tr("OK"));
        box.setEscapeButton(QMessageBox::Ok);
        break;
    }
    if (flags & BOX_TOPMOST)
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
    // Plain buttons: the style's stock pictures do not match the program's icons.
    for (QAbstractButton* button : box.buttons())
        button->setIcon(QIcon());
    MakeRoomForTitle(box);
}

int MessageBoxAnswer(int execResult)
{
    switch (execResult) {
    case QMessageBox::Yes: return BOX_ANSWER_YES;
    case QMessageBox::No: return BOX_ANSWER_NO;
    case QMessageBox::Cancel: return BOX_ANSWER_CANCEL;
    default: return BOX_ANSWER_OK;
    }
}
