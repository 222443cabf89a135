/*
 * Records files, group and unit state in the constructor and puts them back in Undo, so the object
 * has to be built before the install changes anything. Undo stops the unit, restores the files,
 * and only then returns the unit to its recorded state.
 */
#include "shell/ServiceInstallUndo.h"

#include "platform/GroupAccess.h"
#include "platform/Systemctl.h"
#include "shell/NTService.h"
#include "shell/SharedProgramFolder.h"

namespace {

bool SystemctlAnswers(const std::string& verb, const std::string& unit, const std::string& answer)
{
    std::string output;
    RunSystemctl({verb, unit}, &output);
    // A prefix test, since the printed answer ends in a line break; "inactive" does not begin with
    // "active".
    return output.rfind(answer, 0) == 0;
}

} // namespace

CServiceInstallUndo::CServiceInstallUndo(const std::string& programFolder,
                                         const std::string& serviceName)
    : m_unit(ServiceUnitName(serviceName))
{
    unsigned gid = 0;
    m_groupExisted = platform::FindGroupId(ADMIN_GROUP, gid);
    for (const std::string& path : SharedProgramFolderPaths(programFolder))
        m_files.Record(path, true);
    if (IsServiceInstalled(serviceName)) {
        m_unitEnabled = SystemctlAnswers("is-enabled", m_unit, "enabled");
        m_unitActive = SystemctlAnswers("is-active", m_unit, "active");
    }
    m_files.Record(SystemdUnitFolder() + "/" + m_unit, true);
}

bool CServiceInstallUndo::Undo()
{
    RunSystemctl({"stop", m_unit});
    RunSystemctl({"disable", m_unit});
    bool undone = m_files.Restore();
    // systemd works from unit files it has already loaded, so the restored one counts only after a
    // reload; enable and start must follow it.
    RunSystemctl({"daemon-reload"});
    if (m_unitEnabled)
        undone = RunSystemctl({"enable", m_unit}) == 0 && undone;
    if (m_unitActive)
        undone = RunSystemctl({"start", m_unit}) == 0 && undone;
    if (!m_groupExisted)
        undone = RemoveSharedGroup(ADMIN_GROUP) == 1 && undone;
    return undone;
}
