#pragma once
// An install of the system service changes the program folder (group, modes, new files), the
// administrators' group and the unit. This records how all of them stood before, so that an
// install that fails at any step puts every one of them back.
#include <string>

#include "platform/FileStateSnapshot.h"

class CServiceInstallUndo {
public:
    // Records the program folder's shared paths, the unit file and the unit's state.
    CServiceInstallUndo(const std::string& programFolder, const std::string& serviceName);
    // Puts everything back; true when all of it is as it was.
    bool Undo();

private:
    std::string m_unit;
    platform::FileStateSnapshot m_files;
    bool m_groupExisted = false;
    bool m_unitEnabled = false;
    bool m_unitActive = false;
};
