/*
 * Describes the five property panes as data and leaves the behaviour to CTaskPropPane. Each
 * constructor hands its base a Layout: the task kind, the controls in dialog units, the text
 * fields with an accessor into the task, the browse buttons and, for copy files and batch execute,
 * a file list. Numeric ids tie these tables together, so a control's id must match wherever a
 * field, browse or list entry names it; the numbers need to be unique within one pane, and 1007 is
 * a list box in one pane and an edit in another. The accessors cast without checking and rely on
 * IsOwnClass, which SetTask asks before it binds a task.
 */
#include "panes/prop_panes.h"

namespace {

using K = ControlKind;

// Turns the general task reference an accessor gets into the concrete task type. The cast has no
// run-time check: it is valid because SetTask binds a task after IsOwnClass has accepted it, and
// the accessors run on the bound task. An accessor must therefore name the same class as the
// IsOwnClass of its pane; a different one would be undefined behaviour.
template <typename Task>
Task& As(CTask& task) {
    return static_cast<Task&>(task);
}

}  // namespace

// Copy files ------------------------------------------------------------------------------------

CCopyFilesTaskPropDlg::CCopyFilesTaskPropDlg(CDialogs& dialogs, QWidget* parent)
    : CTaskPropPane(
          Layout{
              TaskKind::copy_files,
              {kTemplate,
               247,
               148,
               {{0, K::Label, "Destination folder", 7, 10, 72, 11, "destinationFolderLabel"},
                {1006, K::Edit, "", 89, 7, 129, 12, "destinationFolder"},
                {1007, K::ListBox, "", 7, 31, 172, 105, "fileList"},
                {0, K::Label, "Files:", 7, 20, 68, 8, "fileListLabel"},
                {1013, K::Button, "...", 222, 7, 17, 13, "browseDestinationFolder"},
                {1014, K::Button, "Add file(s)", 181, 55, 55, 12, "addFiles"},
                {1015, K::Button, "Remove file(s)", 181, 70, 56, 12, "removeFiles"},
                {1016, K::Button, "Remove all", 181, 87, 56, 12, "removeAllFiles"}}},
              {{1006, [](CTask& t) -> std::string& { return As<CTaskCopyFiles>(t).target_folder; },
                true}},
              {{1013, 1006, BrowseKind::Folder, "Destination folder"}},
              FileList{1007, 1014, 1015, 1016,
                       [](CTask& t) -> std::vector<std::string>& {
                           // Gives the task's own vector by reference, so appending, removing and
                           // clearing in CTaskPropPane change the task itself. A copy returned
                           // here would leave the edits without effect on the task.
                           return As<CTaskCopyFiles>(t).files;
                       }}},
          dialogs, parent) {}

// Guards the unchecked casts in the two accessors of this pane, target_folder and files. The
// dynamic_cast looks at the object's real class and not at its reported kind, accepts classes
// derived from CTaskCopyFiles too, and gives false for null.
bool CCopyFilesTaskPropDlg::IsOwnClass(const CTask* task) const {
    return dynamic_cast<const CTaskCopyFiles*>(task) != nullptr;
}

// Copy folder -----------------------------------------------------------------------------------

CCopyFolderDlgProp::CCopyFolderDlgProp(CDialogs& dialogs, QWidget* parent)
    : CTaskPropPane(
          Layout{
              TaskKind::copy_folder,
              {kTemplate,
               237,
               54,
               {{0, K::Label, "Source folder", 7, 9, 49, 11, "sourceFolderLabel"},
                {1018, K::Edit, "", 75, 7, 129, 12, "sourceFolder"},
                {1019, K::Button, "...", 209, 7, 17, 13, "browseSourceFolder"},
                {0, K::Label, "Destination folder", 7, 28, 66, 11, "destinationFolderLabel"},
                {1007, K::Edit, "", 75, 25, 129, 12, "destinationFolder"},
                {1014, K::Button, "...", 209, 25, 17, 13, "browseDestinationFolder"}}},
              {{1018, [](CTask& t) -> std::string& { return As<CTaskCopyFolder>(t).source_folder; },
                true},
               {1007, [](CTask& t) -> std::string& { return As<CTaskCopyFolder>(t).target_folder; },
                true}},
              {{1019, 1018, BrowseKind::Folder, "Source folder"},
               {1014, 1007, BrowseKind::Folder, "Destination folder"}},
              std::nullopt},
          dialogs, parent) {}

// Protects the source_folder and target_folder accessors above. When it answers false, SetTask
// returns before touching anything, so the pane stays bound to the task it had.
bool CCopyFolderDlgProp::IsOwnClass(const CTask* task) const {
    return dynamic_cast<const CTaskCopyFolder*>(task) != nullptr;
}

// Execute ---------------------------------------------------------------------------------------

CExecAppTaskDlgProp::CExecAppTaskDlgProp(CDialogs& dialogs, QWidget* parent)
    : CTaskPropPane(
          Layout{
              TaskKind::execute,
              {kTemplate,
               266,
               64,
               {{0, K::Label, "App name", 7, 9, 39, 8, "appNameLabel"},
                {1022, K::Edit, "", 88, 7, 129, 12, "appName"},
                {0, K::Label, "Params", 7, 25, 74, 11, "paramsLabel"},
                {1023, K::Edit, "", 87, 23, 129, 12, "params"},
                {1025, K::Button, "...", 224, 7, 17, 13, "browseAppName"},
                {0, K::Label, "Working folder", 7, 43, 83, 11, "workingFolderLabel"},
                {1024, K::Edit, "", 87, 40, 129, 12, "workingFolder"},
                {1026, K::Button, "...", 222, 40, 17, 13, "browseWorkingFolder"}}},
              {{1022, [](CTask& t) -> std::string& { return As<CTaskExecute>(t).app_name; }, true},
               {1023, [](CTask& t) -> std::string& { return As<CTaskExecute>(t).params; }, false},
               {1024, [](CTask& t) -> std::string& { return As<CTaskExecute>(t).working_folder; },
                true}},
              {{1025, 1022, BrowseKind::File, "App name"},
               {1026, 1024, BrowseKind::Folder, "Working folder"}},
              std::nullopt},
          dialogs, parent) {}

// Covers the three accessors for app_name, params and working_folder. The two paths ask for
// lower-casing when they are bound and params does not, since changing the case of a command line
// could change what the program is told to do.
bool CExecAppTaskDlgProp::IsOwnClass(const CTask* task) const {
    return dynamic_cast<const CTaskExecute*>(task) != nullptr;
}

// Batch execute ---------------------------------------------------------------------------------

CBatchTaskDlgProp::CBatchTaskDlgProp(CDialogs& dialogs, QWidget* parent)
    : CTaskPropPane(
          Layout{TaskKind::batch_execute,
                 {kTemplate,
                  248,
                  156,
                  {{0, K::Label, "formatted command", 7, 32, 72, 11, "commandLabel"},
                   {1030, K::Edit, "", 78, 29, 163, 12, "command"},
                   {1034, K::ListBox, "", 7, 72, 172, 77, "fileList"},
                   {0, K::Label, "Files:", 7, 62, 68, 8, "fileListLabel"},
                   {1031, K::Button, "Add file(s)", 185, 74, 55, 12, "addFiles"},
                   {1032, K::Button, "Remove file(s)", 185, 90, 56, 12, "removeFiles"},
                   {1033, K::Button, "Remove all", 185, 106, 56, 12, "removeAllFiles"},
                   {0, K::Label, "$dir$  -directory", 20, 7, 57, 8, "dirMacroLegend"},
                   {0, K::Label, "$file$ -file name", 18, 20, 57, 8, "fileMacroLegend"},
                   {0, K::Label, "$ext$  -file extention", 83, 7, 158, 8, "extMacroLegend"},
                   {0, K::Label, "$full_file_name$ -given full file name with path", 78, 18, 168, 8,
                    "fullFileNameMacroLegend"},
                   {0, K::Label, "Working folder", 7, 45, 63, 11, "workingFolderLabel"},
                   {1024, K::Edit, "", 77, 42, 143, 12, "workingFolder"},
                   {1037, K::Button, "...", 222, 42, 17, 13, "browseWorkingFolder"}}},
                 {{1030, [](CTask& t) -> std::string& { return As<CTaskBatchExecute>(t).params; },
                   false},
                  {1024,
                   [](CTask& t) -> std::string& { return As<CTaskBatchExecute>(t).working_folder; },
                   false}},
                 {{1037, 1024, BrowseKind::Folder, "Working folder"}},
                 FileList{1034, 1031, 1032, 1033,
                          [](CTask& t) -> std::vector<std::string>& {
                              // Same contract as the copy files list: the reference must lead to
                              // the vector inside the bound task. The caller has to have a bound
                              // task at this point, because the accessor dereferences it.
                              return As<CTaskBatchExecute>(t).files;
                          }}},
          dialogs, parent) {}

// Has to name the class the accessors for params, working_folder and files cast to. The command
// field is stored in params, the same member name the execute task uses, yet the two classes are
// told apart here by their type, so a task of one is refused by the pane of the other unless it
// derives from it.
bool CBatchTaskDlgProp::IsOwnClass(const CTask* task) const {
    return dynamic_cast<const CTaskBatchExecute*>(task) != nullptr;
}

// Notification ----------------------------------------------------------------------------------

CNotifyTaskPropDlg::CNotifyTaskPropDlg(CDialogs& dialogs, QWidget* parent)
    : CTaskPropPane(
          Layout{TaskKind::notification,
                 {kTemplate,
                  272,
                  45,
                  {{1039, K::Edit, "", 7, 18, 258, 12, "notificationText"},
                   {0, K::Label, "Text to notify", 14, 7, 75, 8, "notificationTextLabel"}}},
                 {{1039, [](CTask& t) -> std::string& { return As<CTaskNotification>(t).text; },
                   false}},
                 {},
                 std::nullopt},
          dialogs, parent) {}

// Guards the single accessor, text. This layout has no browse buttons and no file list, so the
// base class connects just the edit field, and its list code finds no list widget and returns
// early.
bool CNotifyTaskPropDlg::IsOwnClass(const CTask* task) const {
    return dynamic_cast<const CTaskNotification*>(task) != nullptr;
}

// -----------------------------------------------------------------------------------------------

std::vector<CPropPane*> CreatePropPanes(QWidget* form, CDialogs& dialogs) {
    // The form is passed as parent, so Qt deletes the panes together with it; the returned
    // pointers do not own them and must not be used after the form is gone. The order of the
    // elements is part of the contract with the caller. Each pane hides itself in its constructor,
    // so nothing appears until one is shown explicitly.
    return {new CCopyFilesTaskPropDlg(dialogs, form), new CCopyFolderDlgProp(dialogs, form),
            new CExecAppTaskDlgProp(dialogs, form), new CBatchTaskDlgProp(dialogs, form),
            new CNotifyTaskPropDlg(dialogs, form)};
}
