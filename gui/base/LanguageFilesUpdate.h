#pragma once
// The language update of the options: asks first, then fetches the language list and every
// listed language's file from the language server, refills the combo box with the languages
// whose file arrived and tells the outcome. The current language and the open windows stay as
// they are.
#include <QString>

class QComboBox;
class QWidget;

// True when the list and every listed file came; false on No or any failure.
bool UpdateLanguageFiles(QWidget* owner, const QString& productName, QComboBox* combo);
