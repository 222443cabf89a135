#pragma once
// Starting other programs without a shell.
#include <string>
#include <vector>

namespace platform {

// Starts argv[0] (looked up in PATH when it holds no '/') with the other entries as its
// arguments, exactly as given. workingFolder empty keeps the current folder. The child gets
// default signal handling and an empty signal mask. With wait, blocks until the child ends and
// stores its exit code in *exitCode (128 + signal number when a signal ended it); children not
// waited for are reaped later. Returns 1 when the program was started, else 0.
int SpawnProcess(const std::vector<std::string>& argv, const std::string& workingFolder, bool wait,
                 int* exitCode = nullptr);

// Runs argv as SpawnProcess does and waits for it, its standard output captured into *output
// when given (at most 64 KiB kept). A program still running after timeoutMs (0: no limit) is
// killed. The exit status, or -1 when it could not be started, was killed or timed out.
int RunForOutput(const std::vector<std::string>& argv, std::string* output, int timeoutMs = 0);

} // namespace platform
