// The desktop editor: the application object around Qt's event loop.
#include <QApplication>

#include "app/dravel.h"
#include "ui/pictures.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // The installed desktop entry's name, so that the desktop puts its icon on the window.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.dravel.Dravel"));
    QApplication::setWindowIcon(AppIcon());
    // Qt has taken its own options out of the arguments by now.
    QStringList arguments = QApplication::arguments();
    if (!arguments.isEmpty())
        arguments.removeFirst();
    CDravelApp dravel;
    if (!dravel.InitInstance(arguments))
        return 1;
    return QApplication::exec();
}
