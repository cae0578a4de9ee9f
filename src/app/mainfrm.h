#pragma once

// The top-level window: title, menus, accelerators, the status bar with its lock-key panes, and
// the editor view as its client area. The frame knows the document and the view; the commands
// that belong to the application (New, Open, a recent file, About) leave it as signals.

#include <QMainWindow>
#include <QStringList>

class CDialogs;

class CDravelDoc;
class CDravelView;
class QAction;
class QLabel;
class LogPane;
class QDockWidget;
class QMenu;
class QProgressBar;
class QScrollArea;
class QTimer;

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    CMainFrame(CDravelDoc* document, CDialogs& dialogs);
    ~CMainFrame() override;

    CDravelView* View() const { return view_; }
    /// Lays out the bars again and shrinks the frame to the form where it is larger; it is never
    /// enlarged.
    void FitToForm(const QSize& form);
    /// Refills the recent entries of the File menu.
    void SetRecentFiles(const QStringList& paths);
    void UpdateTitle();
    /// Shows the folder that relative paths are taken from (it changes with File > Open).
    void UpdateWorkingFolder();
    /// Reads the lock keys now (a timer does it while the window lives).
    void UpdateIndicators();
    QAction* Action(const QString& name) const;
    LogPane* Log() const { return log_pane_; }
    QDockWidget* LogDock() const { return log_dock_; }

signals:
    void NewRequested();
    void OpenRequested();
    void RecentFileRequested(const QString& path);
    void AboutRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateMenus();
    void CreateRunMenu();
    void CreateStatusBar();
    void CreateLogPane();
    void ConnectView();
    /// The commands that would change or replace the tree, or write through the platform the
    /// run uses, wait while it goes.
    void SetRunning(bool running);
    void OnRunStarted(int number, const QString& title);
    void OnRunEnded(const QString& outcome);
    void OpenLogFolder();
    void RestoreWindowState();
    void SaveWindowState() const;
    QAction* AddCommand(QMenu* menu, const char* name, const QString& text, const char* prompt,
                        const QList<QKeySequence>& keys = {});

    CDravelDoc* document_;
    CDialogs& dialogs_;
    CDravelView* view_ = nullptr;
    QScrollArea* scroller_ = nullptr;
    QMenu* file_menu_ = nullptr;
    QAction* recent_anchor_ = nullptr;  // the separator after the recent entries
    QList<QAction*> recent_actions_;
    QLabel* indicators_[3] = {nullptr, nullptr, nullptr};
    QTimer* indicator_timer_ = nullptr;
    QLabel* message_pane_ = nullptr;
    QLabel* run_progress_ = nullptr;
    QLabel* folder_pane_ = nullptr;
    QLabel* read_only_pane_ = nullptr;
    QProgressBar* busy_ = nullptr;
    QDockWidget* log_dock_ = nullptr;
    LogPane* log_pane_ = nullptr;
    // The window was asked to close while the tasks ran: it closes once they have stopped.
    bool close_after_run_ = false;
    // The window's size and place came from the settings, or it was fitted to the form once:
    // it is never shrunk again.
    bool placed_ = false;
};
