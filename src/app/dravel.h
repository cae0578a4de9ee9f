#pragma once

// The application: start-up in its fixed order (log, working folder, settings, document,
// command line, window, the optional unattended run) and the shutdown that flushes the log.

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

#include "document/draveldoc.h"

class CDialogs;

class CDravelDoc;
class CMainFrame;

/// The per-user list of recently used task files, newest first.
class CRecentFileList {
public:
    static constexpr int kSize = 10;

    void Load();
    void Save() const;
    /// Puts a path at the top; a path already listed moves there.
    void Add(const QString& path);
    void Remove(const QString& path);
    const QStringList& Paths() const { return paths_; }

private:
    QStringList paths_;
};

/// What the command line asks for.
struct CommandLine {
    QString file;      // the first argument that is no switch; empty for none
    bool run = false;  // "-run" as a whole argument, in any letter case
    QString workdir;   // --workdir=DIR
};

/// Reads the arguments after the program's name. On POSIX only "-" begins a switch, since "/"
/// begins every absolute path; on Windows "/" does too.
CommandLine ParseCommandLine(const QStringList& arguments);

class CDravelApp : public QObject {
    Q_OBJECT
public:
    /// Every box, menu and picker of the editor is `dialogs`' (the Qt ones, or a test's
    /// scripted answers), which outlive the application.
    explicit CDravelApp(CDialogs& dialogs);
    /// Flushes the log and ends the core services.
    ~CDravelApp() override;

    /// Start-up with the arguments after the program's name; false when the program is to end.
    bool InitInstance(const QStringList& arguments);

    CDravelDoc* Document() const { return document_.get(); }
    CMainFrame* MainFrame() const { return frame_.get(); }

    void OnFileNew();
    void OnFileOpen();
    void OnOpenRecentFile(const QString& path);
    /// Opens a file after asking about unsaved edits; false when it was not opened.
    bool OpenDocumentFile(const QString& path);
    void OnAppAbout();

private:
    void OnFileUsed(const QString& path);
    /// After File > Open of a tree with relative paths outside the working folder: offers the
    /// task file's folder as the working folder; the answer is kept per file.
    void OfferTaskFileFolder(const QString& path);
    /// Another program changed or removed the task file: asks what to do, once the run (if
    /// any) has ended and no other question about it is open.
    void OnChangedOnDisk();
    /// The working folder: "x:\updater" on Windows, the start folder elsewhere, or --workdir.
    static void EnterWorkingFolder(const QString& workdir);

    CDialogs& dialogs_;
    std::unique_ptr<CDravelDoc> document_;
    std::unique_ptr<CMainFrame> frame_;
    CRecentFileList recent_;
    bool disk_question_open_ = false;
    bool disk_change_waits_ = false;
};
