// Renders the editor's main window with a task file open, one task selected and its branch
// expanded, into a PNG file: dravel-screenshot TASK_FILE OUT.png [TASK_NAME]
#include <QApplication>
#include <QTreeWidget>
#include <cstdio>

#include "app/dravel.h"
#include "app/mainfrm.h"
#include "editor/dravelview.h"

namespace {

QTreeWidgetItem* FindItem(QTreeWidgetItem* item, const QString& name) {
    if (item->text(0) == name)
        return item;
    for (int i = 0; i < item->childCount(); ++i)
        if (QTreeWidgetItem* found = FindItem(item->child(i), name))
            return found;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QStringList arguments = QApplication::arguments();
    if (arguments.size() < 3) {
        std::fputs("usage: dravel-screenshot TASK_FILE OUT.png [TASK_NAME]\n", stderr);
        return 2;
    }
    CDravelApp dravel;
    if (!dravel.InitInstance({arguments[1]}))
        return 1;
    CMainFrame* frame = dravel.MainFrame();
    QTreeWidget* tree = frame->View()->Tree();
    QTreeWidgetItem* top = tree->topLevelItem(0);
    if (top == nullptr)
        return 1;
    QTreeWidgetItem* chosen = top->childCount() > 0 ? top->child(0) : top;
    if (arguments.size() > 3)
        if (QTreeWidgetItem* named = FindItem(top, arguments[3]))
            chosen = named;
    for (QTreeWidgetItem* up = chosen; up != nullptr; up = up->parent())
        up->setExpanded(true);
    chosen->setExpanded(true);
    tree->setCurrentItem(chosen);
    tree->setFocus();
    QApplication::processEvents();
    if (!frame->grab().save(arguments[2])) {
        std::fprintf(stderr, "dravel-screenshot: cannot write %s\n", qPrintable(arguments[2]));
        return 1;
    }
    return 0;
}
