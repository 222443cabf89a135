#pragma once
// The GUI's own account store, loaded at start and reloaded when the engine reports a change;
// the account dialogs read and edit it.
#include "accounts/DataAccount.h"

extern CDataAccount g_DataAccount;
