/*
 * Holds one replaceable pointer; while it is null, callers get the Qt dialogs.
 */
#include "app/dialogs.h"

namespace {
CDialogs* g_dialogs = nullptr;
}

CDialogs* qt_dialogs();

CDialogs& dialogs() { return g_dialogs ? *g_dialogs : *qt_dialogs(); }

CDialogs* set_dialogs(CDialogs* replacement) {
    CDialogs* previous = g_dialogs;
    g_dialogs = replacement;
    return previous;
}
