#include "ui/dialogs.h"

#include "core/debug.h"

namespace {

// Answers as Esc would, for code that asks before any dialogs were installed: the safe side.
class CNoDialogs : public CDialogs {
public:
    void Message(QWidget*, const QString&, Icon) override {}
    Answer Question(QWidget*, const QString&, Icon, bool with_cancel,
                    Answer = Answer::Yes) override {
        return with_cancel ? Answer::Cancel : Answer::No;
    }
    QStringList OpenFiles(QWidget*, bool) override { return {}; }
    QString SaveFile(QWidget*, const QString&) override { return {}; }
    int AddTaskMenu(QWidget*, const QPoint&, const QList<MenuItem>&) override { return 0; }
    void About(QWidget*) override {}
    // Runs `done` before returning, so a caller must be ready for its callback during the call.
    void BrowseFolder(const FolderRequest&, FolderDone done) override { done(false, {}); }
    bool OpenFolder(const QString&) override { return false; }
};

// Neither pointer owns its object, which must outlive its time here.
CDialogs* g_dialogs = nullptr;
CDialogs* g_default = nullptr;

}  // namespace

CDialogs& dialogs() {
    if (g_dialogs != nullptr)
        return *g_dialogs;
    if (DRAVEL_CHECK(g_default != nullptr))
        return *g_default;
    static CNoDialogs none;
    return none;
}

// The previous pointer lets a caller put it back later; nullptr makes dialogs() fall back to the
// default.
CDialogs* set_dialogs(CDialogs* replacement) {
    CDialogs* previous = g_dialogs;
    g_dialogs = replacement;
    return previous;
}

void set_default_dialogs(CDialogs* dialogs) {
    g_default = dialogs;
}
