#pragma once
// How the main window opens the configuration: the dialog runs modally and, after OK, the
// settings are saved and the engine reloads them and restarts its services with the new
// switches and ports; a changed NT Service box then moves the engine (SwitchEngineMode).
class QWidget;
class CDlgOption;

// The dialog's result (QDialog::Accepted or Rejected).
int RunConfigurationDialog(QWidget* parent);
// Saving and telling the engine after OK; false when the file could not be written (said in a
// message box, and the engine is not told).
bool ApplyConfiguration(QWidget* owner);
