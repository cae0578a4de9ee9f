// A stand-in for a file manager in the GUI test (tests/gui/gui_test.py): a small window that,
// pressed with the mouse, drags the files named on its command line to wherever the pointer
// lets go, as text/uri-list with copy, move and link offered, as file managers offer them.
//   dravel-drag-source FILE...
#include <QApplication>
#include <QDrag>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

namespace {

class DragSource : public QLabel {
public:
    explicit DragSource(QList<QUrl> files)
        : QLabel(QStringLiteral("drag source")), files_(std::move(files)) {
        setAlignment(Qt::AlignCenter);
    }

protected:
    void mousePressEvent(QMouseEvent*) override {
        auto* offered = new QMimeData;
        offered->setUrls(files_);
        auto* drag = new QDrag(this);
        drag->setMimeData(offered);
        const Qt::DropAction done =
            drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
        // The test reads what the drop answered.
        setText(done == Qt::IgnoreAction ? QStringLiteral("ignored") : QStringLiteral("dropped"));
    }

private:
    QList<QUrl> files_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QList<QUrl> files;
    for (const QString& path : QApplication::arguments().mid(1))
        files << QUrl::fromLocalFile(path);
    DragSource window(files);
    window.setWindowTitle(QStringLiteral("drag source"));
    window.resize(160, 90);
    window.show();
    return QApplication::exec();
}
