#pragma once
// The administrator-password gate in front of the GUI's protected actions (Start, Stop,
// Options, Accounts, Monitor, Exit). While [System] PasswordProtect is on and the GUI is
// locked, the login dialog asks; a right password unlocks the GUI until Hide locks it again.

// True when the action may go on: no protection, already unlocked, or the right password now.
// False after Cancel or a wrong password.
bool CheckAdminPassword();
