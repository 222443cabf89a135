#include "gui/base/GuiResources.h"

#include <QtCore/qglobal.h>

#include <mutex>

// Outside any namespace, as the resource registration requires.
static void RegisterResources() { Q_INIT_RESOURCE(resources); }

void InitGuiResources()
{
    static std::once_flag once;
    std::call_once(once, RegisterResources);
}
