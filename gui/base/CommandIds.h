#pragma once
// Command and control numbers that the windows share. A QAction carries its command number
// in data(); a control carries its number in the "controlId" property (ControlId.h).
enum GuiCommandId : int {
    ID_OK = 1,
    ID_CANCEL = 2,
    ID_EXIT = 143,
    ID_HOMEPAGE_HELP = 242,
    ID_STOP = 1001,
    ID_CHECK_UPDATE = 1111,
    ID_START = 1214,
    ID_DIALUP = 32781,
    ID_DISCONNECT = 32782,
    ID_HELP = 57670,
};

enum GuiControlId : int {
    IDC_TOOLBAR_PLACEHOLDER = 1031,
    IDC_PASSWORD = 1048,
};
