#pragma once
// What the main window does to the machine goes through these ports: the dial-up links, the
// power-off, the millisecond tick, the system monitor and where the engine runs. The power-off
// port does nothing until the program installs the real one at start (shell/Main.cpp), so no
// test can turn a machine off.
#include <cstdint>
#include <functional>
#include <string>

#include "gui/main/MainTick.h"

struct MainWindowPorts {
    DialUpPort DialUp;
    // Dials the entry in the background (the window never waits for the link); the result is
    // not shown.
    std::function<void(const std::string& entry, const std::string& user,
                       const std::string& password)>
        Dial;
    // Forced power-off; the default only logs.
    std::function<void()> PowerOff;
    // Milliseconds of a steady clock, truncated to 32 bits (it wraps, as a tick count does).
    std::function<std::uint32_t()> TickCount;
    // Opens the desktop's system monitor; false when there is none.
    std::function<bool()> OpenSystemMonitor;
    // Whether the engine that the window controls runs in this process (rather than as a
    // service or another process of the program folder that was running at start).
    std::function<bool()> EngineInThisProcess;
};

MainWindowPorts& MainPorts();
void ResetMainPorts();
