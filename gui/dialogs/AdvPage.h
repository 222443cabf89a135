#pragma once
// One page of the options sheet. The sheet fills every page from the settings when it opens
// and, unless it is cancelled, every page stores its values back, whether shown or not.
#include <QWidget>

struct SettingsData;

class CAdvPage : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    virtual void Load(const SettingsData& data) = 0;
    virtual void Store(SettingsData& data) const = 0;
    // Whether the page may be left. A page holding a value that cannot be stored says so and
    // returns false, and the sheet keeps it in front.
    virtual bool OnKillActive() { return true; }
};

// Says "Please enter an integer." and focuses edit unless its text is an integer within
// [lowest, highest]; true when it is.
class QLineEdit;
bool CheckIntegerEdit(QWidget* owner, QLineEdit* edit, int lowest, int highest);
