#pragma once
// The account service's connections to the rest of the engine: MAC lookup, system logons,
// dial-up, the control channel and the pool.
#include "accounts/ServiceAccount.h"

ServiceAccountHooks DefaultServiceAccountHooks();
