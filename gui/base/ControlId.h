#pragma once
// Controls that the program addresses by number (anchors, commands, tests) carry that number
// in the "controlId" property; in a .ui file:
//   <property name="controlId"><number>1048</number></property>
#include <QWidget>

inline constexpr const char* CONTROL_ID_PROPERTY = "controlId";

// The first descendant of parent with that number, or null.
QWidget* FindControl(const QWidget* parent, int id);
void SetControlId(QWidget* control, int id);
// The control's number, or 0 when it has none.
int GetControlId(const QWidget* control);
