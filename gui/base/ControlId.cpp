/*
 * Keeps a control's number in a Qt dynamic property, so lookup walks the widget tree and compares.
 */
#include "gui/base/ControlId.h"

#include <QVariant>

QWidget* FindControl(const QWidget* parent, int id)
{
    if (!parent)
        return nullptr;
    const auto children = parent->findChildren<QWidget*>();
    for (QWidget* child : children) {
        // Searching for 0 would match the first descendant without a number.
        if (GetControlId(child) == id)
            return child;
    }
    return nullptr;
}

void SetControlId(QWidget* control, int id) { control->setProperty(CONTROL_ID_PROPERTY, id); }

int GetControlId(const QWidget* control)
{
    const QVariant value = control->property(CONTROL_ID_PROPERTY);
    return value.isValid() ? value.toInt() : 0;
}
