// Stands in for the folder picker until the panes bring theirs: it answers cancel on the next
// turn of the event loop, as a picker closed at once would.

#include <QTimer>

#include "app/dialogs.h"

__attribute__((weak)) void ShowFolderPicker(CDialogs::FolderDone done) {
    QTimer::singleShot(0, [done = std::move(done)] { done(false, QString()); });
}

__attribute__((weak)) void CloseFolderPickers() {}
