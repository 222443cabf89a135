#pragma once
// The desktop's session bus as this process would find it. Without one, the bus library that
// the GUI toolkit loads starts a bus of its own (autolaunch) the first time anything asks for
// it: a child process whose wait has hung a GUI in a bare X session before it showed any
// window. The GUI says there is none instead, before its toolkit starts.
namespace platform {

// True when a session bus can be reached without starting one: DBUS_SESSION_BUS_ADDRESS names
// one, or the user's bus socket ($XDG_RUNTIME_DIR/bus) is there.
bool SessionBusConfigured();
// Where no session bus is configured, sets DBUS_SESSION_BUS_ADDRESS to "disabled:", an
// address no bus library connects to, so every attempt of this process (and of the programs it
// starts) fails at once instead of starting one. True when it set it.
bool DisableSessionBusAutolaunch();

} // namespace platform
