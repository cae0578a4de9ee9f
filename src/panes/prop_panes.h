#pragma once

// The five property panes, one per editable task kind.

#include "panes/task_prop_pane.h"

/// Destination folder and the list of files of a copy files task (template 130).
class CCopyFilesTaskPropDlg : public CTaskPropPane {
    Q_OBJECT
public:
    static constexpr int kTemplate = 130;
    CCopyFilesTaskPropDlg(CDialogs& dialogs, QWidget* parent);

protected:
    bool IsOwnClass(const CTask* task) const override;
};

/// Source and destination folders of a copy folder task (template 131).
class CCopyFolderDlgProp : public CTaskPropPane {
    Q_OBJECT
public:
    static constexpr int kTemplate = 131;
    CCopyFolderDlgProp(CDialogs& dialogs, QWidget* parent);

protected:
    bool IsOwnClass(const CTask* task) const override;
};

/// Program, parameters and working folder of an execute task (template 134).
class CExecAppTaskDlgProp : public CTaskPropPane {
    Q_OBJECT
public:
    static constexpr int kTemplate = 134;
    CExecAppTaskDlgProp(CDialogs& dialogs, QWidget* parent);

protected:
    bool IsOwnClass(const CTask* task) const override;
};

/// Command, working folder and files of a batch execute task, beside a legend of the macros
/// the command may hold (template 135).
class CBatchTaskDlgProp : public CTaskPropPane {
    Q_OBJECT
public:
    static constexpr int kTemplate = 135;
    CBatchTaskDlgProp(CDialogs& dialogs, QWidget* parent);

protected:
    bool IsOwnClass(const CTask* task) const override;
};

/// The question of a notification task (template 138).
class CNotifyTaskPropDlg : public CTaskPropPane {
    Q_OBJECT
public:
    static constexpr int kTemplate = 138;
    CNotifyTaskPropDlg(CDialogs& dialogs, QWidget* parent);

protected:
    bool IsOwnClass(const CTask* task) const override;
};
