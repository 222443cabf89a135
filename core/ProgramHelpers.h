#pragma once
// The program folder, starting programs, creating folders and the build time.
#include <string>
#include <vector>

// The folder of the running executable without a trailing slash; TARVIXO_HOME overrides it.
std::string GetAppDir();
// Joins the program folder and a relative name.
std::string AppFile(const std::string& relative);
// Starts argv[0] with the given arguments; no shell is involved. workingFolder empty means the
// program folder. With wait, blocks until the program ends. Returns 1 when started, else 0.
int RunProgram(const std::vector<std::string>& argv, const std::string& workingFolder, bool wait,
               bool visible);
// 1 when the folder exists or was created with all its missing parents, else 0.
int CreateDirectoryPath(const std::string& path);
// The build date and time as "%Y-%m-%d %H:%M:%S".
std::string GetBuildTime();
// The same from the compiler's texts ("Mmm dd yyyy", "hh:mm:ss"); empty when they do not parse.
std::string FormatBuildTime(const std::string& date, const std::string& time);
