#pragma once
// An administrator runs the GUI as himself against the installed service: the program folder
// and the files the GUI reads or writes (settings, accounts, remaining times, the control
// secret, the language choice) belong to the system group "tarvixo" with group read and write.
// Atomic saves keep the group and mode of the file they replace, so this holds afterwards.
#include <string>
#include <vector>

inline constexpr const char* ADMIN_GROUP = "tarvixo";

// Creates the group when it is missing (groupadd --system; the environment variable
// TARVIXO_GROUPADD names another program, and with TARVIXO_SYSTEMD_UNIT_DIR set (an install
// for tests) no group is added without it) and shares folder with it: the folder
// and Language/ get mode 2775 (new files inherit the group), the shared files 0660 (the
// language choice 0664). Missing files are created empty, the control secret with its value.
// 1 when everything is shared, 0 when the group or a change failed.
int ShareProgramFolderWithGroup(const std::string& folder, const std::string& group = ADMIN_GROUP);
// Every path that ShareProgramFolderWithGroup may create or change, folders before their files.
std::vector<std::string> SharedProgramFolderPaths(const std::string& folder);
// Removes a group that the sharing added (groupdel, or TARVIXO_GROUPDEL; none for an install
// for tests, as with groupadd). 1 when the group is gone.
int RemoveSharedGroup(const std::string& group = ADMIN_GROUP);
// For a user who may not read the control secret: why, and what to do. Empty when readable.
std::string ControlSecretAccessAdvice(const std::string& folder);
// The advice itself, in the current language, for the secret at secretPath.
std::string FormatControlSecretAdvice(const std::string& secretPath);
