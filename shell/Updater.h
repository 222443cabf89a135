#pragma once
// The updater: a process of its own, started by the GUI as "<program> -Upgrade ...", that reads
// the update service's description, downloads the installer package into "Update" in the
// program folder, checks its Ed25519 signature against [System] UpdatePublicKey and runs it.
// Nothing downloaded runs without a valid signature; with no key set every update is refused.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/UpdaterUi.h"

enum class UpdaterMode { Interactive = 0, Silent = 1, SilentCheck = 2 };

// Starts the updater process. False (and nothing started) when updateUrl is empty.
bool LaunchUpdater(UpdaterMode mode, const std::string& productName, const std::string& updateUrl);
// The arguments LaunchUpdater passes after the program path.
std::vector<std::string> UpdaterArguments(UpdaterMode mode, const std::string& productName,
                                          const std::string& updateUrl);

// -1 when args (program first) are not an updater's; else 0 (nothing could be done) or 1
// (the user was asked, the notice was set, the download failed or the installer started).
int RunUpdater(const std::vector<std::string>& args);

// The update-description request: the URL, '?', then every argument from "-Upgrade" on except
// "-UpdateUrl=", each without its first character, joined with '&'. Empty without a URL.
std::string UpdateRequestUrl(const std::vector<std::string>& args);

// The form of the boxes and the progress window; called only when something is to be shown.
// Without a factory (or when it gives nothing) the console form is used.
using UpdaterUiFactory = std::function<std::unique_ptr<IUpdaterUi>()>;
void SetUpdaterUiFactory(UpdaterUiFactory factory);

// The texts of the updater, in English (each goes through the language files).
inline constexpr const char* UPDATE_TEXT_NO_SERVER = "No update server is set.";
inline constexpr const char* UPDATE_TEXT_NEW_VERSION = "New version available!";
