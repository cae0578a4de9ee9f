// The panes in the real editor view: selecting a task of each kind shows its pane in place,
// edits reach the document, and a task removed or a tree replaced while a folder picker is open
// takes no answer from it.

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <memory>

#include "document/draveldoc.h"
#include "editor/dravelview.h"
#include "panes/task_prop_pane.h"
#include "support/qt/scripted_dialogs.h"

Q_DECLARE_METATYPE(TaskKind)

class PanesInViewTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void selectingATaskShowsThePaneOfItsKind_data();
    void selectingATaskShowsThePaneOfItsKind();
    void editsInAPaneMarkTheDocumentModified();
    void taskRemovedWhilePickerIsOpen();
    void branchRemovedWhileHiddenPaneHasPickerOpen();
    void treeReplacedWhilePickerIsOpen();

private:
    CTask* Add(TaskKind kind, const char* name, CTask* parent = nullptr);
    void Select(CTask* task) { view_->Tree()->setCurrentItem(view_->ItemOfTask(task)); }
    QPushButton* Button(CPropPane* pane, int id) const {
        return qobject_cast<QPushButton*>(static_cast<CTaskPropPane*>(pane)->Control(id));
    }

    std::unique_ptr<ScriptedDialogs> dialogs_;
    std::unique_ptr<CDravelDoc> document_;
    std::unique_ptr<CDravelView> view_;
};

void PanesInViewTest::init() {
    dialogs_ = std::make_unique<ScriptedDialogs>();
    document_ = std::make_unique<CDravelDoc>(*dialogs_);
    QVERIFY(document_->OnNewDocument());
    view_ = std::make_unique<CDravelView>(document_.get(), *dialogs_);
    view_->OnInitialUpdate();
    view_->show();
}

void PanesInViewTest::cleanup() {
    view_.reset();
    document_.reset();
    dialogs_.reset();
}

CTask* PanesInViewTest::Add(TaskKind kind, const char* name, CTask* parent) {
    TaskPtr made = create_task(kind);
    made->set_name(name);
    CTask* task = (parent ? parent : document_->root_task.get())->add_sub_task(std::move(made));
    view_->OnUpdate();
    return task;
}

void PanesInViewTest::selectingATaskShowsThePaneOfItsKind_data() {
    QTest::addColumn<TaskKind>("kind");
    QTest::addColumn<bool>("has_pane");
    QTest::newRow("copy files") << TaskKind::copy_files << true;
    QTest::newRow("copy folder") << TaskKind::copy_folder << true;
    QTest::newRow("execute") << TaskKind::execute << true;
    QTest::newRow("batch execute") << TaskKind::batch_execute << true;
    QTest::newRow("notification") << TaskKind::notification << true;
    QTest::newRow("delete") << TaskKind::delete_ << false;
    QTest::newRow("root") << TaskKind::root << false;
}

void PanesInViewTest::selectingATaskShowsThePaneOfItsKind() {
    QFETCH(TaskKind, kind);
    QFETCH(bool, has_pane);
    CTask* notification = Add(TaskKind::notification, "first");
    CTask* task = Add(kind, "chosen");
    Select(notification);  // some pane is shown before
    Select(task);

    QList<CPropPane*> shown;
    for (CPropPane* pane : view_->Panes())
        if (pane->isVisible())
            shown << pane;
    if (!has_pane) {
        QVERIFY(shown.isEmpty());
        QVERIFY(!view_->CurrentPane());
        return;
    }
    QCOMPARE(shown.size(), 1);
    CPropPane* pane = shown.first();
    QCOMPARE(pane, view_->CurrentPane());
    QCOMPARE(pane->Kind(), kind);
    QCOMPARE(pane->BoundTask(), task);
    QCOMPARE(pane->parentWidget(), view_.get());
    // Over the placeholder's horizontal extent, from y = 100 to the view's height less 10.
    const QRect place = view_->findChild<QWidget*>(QStringLiteral("placeholder"))->geometry();
    QCOMPARE(pane->geometry(), QRect(place.left(), 100, place.width(), view_->height() - 10 - 100));
    // The pane's template fits that place: no control is cut off.
    for (QWidget* control : pane->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        QVERIFY2(pane->rect().contains(control->geometry()), qPrintable(control->objectName()));
}

void PanesInViewTest::editsInAPaneMarkTheDocumentModified() {
    CTask* task = Add(TaskKind::notification, "ask");
    document_->SetModifiedFlag(false);
    Select(task);
    QVERIFY(!document_->IsModified());  // selecting stores nothing
    auto* edit = view_->CurrentPane()->findChild<QLineEdit*>(QStringLiteral("notificationText"));
    QTest::keyClicks(edit, "Go?");
    QCOMPARE(static_cast<CTaskNotification*>(task)->text, std::string("Go?"));
    QVERIFY(document_->IsModified());
}

void PanesInViewTest::taskRemovedWhilePickerIsOpen() {
    CTask* task = Add(TaskKind::copy_folder, "doomed");
    CTask* other = Add(TaskKind::copy_folder, "stays");
    static_cast<CTaskCopyFolder*>(other)->source_folder = "/kept";
    Select(task);
    CPropPane* pane = view_->CurrentPane();
    QTest::mouseClick(Button(pane, 1019), Qt::LeftButton);
    QCOMPARE(dialogs_->OpenFolderPickers(), 1);

    dialogs_->AnswerQuestion(CDialogs::Answer::Yes);
    view_->OnRemove();
    QCOMPARE(document_->root_task->sub_task_count(), 1u);
    // The neighbour is selected and bound now; the late answer goes to the pane's binding at
    // the time it arrives, never to the destroyed task.
    dialogs_->FinishFolderPickers(true, QStringLiteral("/picked"));
    QCOMPARE(pane->BoundTask(), other);
    QCOMPARE(static_cast<CTaskCopyFolder*>(other)->source_folder, std::string("/picked"));
}

void PanesInViewTest::branchRemovedWhileHiddenPaneHasPickerOpen() {
    CTask* parent = Add(TaskKind::copy_files, "parent");
    CTask* child = Add(TaskKind::execute, "child", parent);
    Add(TaskKind::notification, "after");
    view_->Tree()->expandAll();
    Select(child);
    CPropPane* execute_pane = view_->CurrentPane();
    QTest::mouseClick(Button(execute_pane, 1026), Qt::LeftButton);
    QCOMPARE(dialogs_->OpenFolderPickers(), 1);
    Select(parent);  // the execute pane is hidden, still bound to the child
    QVERIFY(!execute_pane->isVisible());

    dialogs_->AnswerQuestion(CDialogs::Answer::Yes);
    view_->OnRemove();  // the parent goes, and the child with it
    QVERIFY(!execute_pane->BoundTask());
    dialogs_->FinishFolderPickers(true, QStringLiteral("/picked"));
    QVERIFY(!execute_pane->BoundTask());
}

void PanesInViewTest::treeReplacedWhilePickerIsOpen() {
    CTask* task = Add(TaskKind::batch_execute, "old");
    Select(task);
    CPropPane* pane = view_->CurrentPane();
    QTest::mouseClick(Button(pane, 1037), Qt::LeftButton);
    document_->SetModifiedFlag(false);
    QVERIFY(document_->OnNewDocument());  // the old tree is destroyed
    QVERIFY(!pane->BoundTask());
    QVERIFY(!pane->isVisible());
    dialogs_->FinishFolderPickers(true, QStringLiteral("/picked"));
    QVERIFY(!pane->BoundTask());
    QVERIFY(!document_->IsModified());
}

QTEST_MAIN(PanesInViewTest)
#include "panes_in_view_test.moc"
