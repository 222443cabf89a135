#pragma once
// What the main window's tick does to the machine goes through these ports: the dial-up
// links, the power-off and the millisecond tick. The power-off port does nothing until the
// program installs the real one at start (shell/Main.cpp), so no test can turn a machine off.
#include <cstdint>
#include <functional>

#include "gui/main/MainTick.h"

struct MainWindowPorts {
    DialUpPort DialUp;
    // Forced power-off; the default only logs.
    std::function<void()> PowerOff;
    // Milliseconds of a steady clock, truncated to 32 bits (it wraps, as a tick count does).
    std::function<std::uint32_t()> TickCount;
};

MainWindowPorts& MainPorts();
void ResetMainPorts();
