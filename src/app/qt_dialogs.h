#pragma once

// The Qt implementation of the dialog interface: message boxes, file dialogs, the add-task
// popup, the About box and the folder pickers. The application installs it at start-up.

#include "ui/dialogs.h"

class QMessageBox;

/// The Qt dialogs (one object for the program).
CDialogs* qt_dialogs();

/// The least width of a message box's window: its caption "Dravel" is read whole in the title
/// bar of the window manager, beside its buttons.
int MessageBoxMinimumWidth(const QMessageBox& box);
