/*
 * Defines the single account store object shared by the windows.
 */
#include "gui/base/GuiDataAccount.h"

CDataAccount g_DataAccount;
