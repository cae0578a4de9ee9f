// The desktop editor: the application object around Qt's event loop.
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/dravel.h"
#include "app/qt_dialogs.h"
#include "ui/pictures.h"

namespace {

// The exit statuses of dravel, as its manual page lists them.
constexpr int kExitNoWindow = 1;   // the main window could not be started
constexpr int kExitNoDisplay = 2;  // no display (no platform of Qt's) could be opened

const char kUsage[] =
    "Usage: dravel [--workdir=DIR] [FILE] [-run]\n"
    "Edit and run an update procedure, stored as a task file, in a desktop window.\n"
    "\n"
    "  FILE           the task file to open; without one, a new, untitled tree\n"
    "  -run           run the tree once the window is shown (in any letter case)\n"
    "  --workdir=DIR  change to the folder DIR first; FILE is found there\n"
    "  --help         show this text and exit\n"
    "  --version      show the version and exit\n"
    "Qt's own options (-platform NAME, -style NAME, ...) are taken as well.\n"
    "\n"
    "Exit status: 0 the window was closed, 1 the window could not be started, 2 no display\n"
    "could be opened. dravel-run runs a task file without a window.\n";

QtMessageHandler g_qt_messages = nullptr;

// Qt ends the process with abort() when it cannot open its platform (no display to connect
// to): while the application starts, that one fatal message becomes a clear line and an exit
// status of its own instead of a crash report.
void StartupMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        if (g_qt_messages != nullptr)
            g_qt_messages(type, context, message);
        else
            std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        return;
    }
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    std::fprintf(stderr,
                 "dravel: cannot open a window: no display could be opened (DISPLAY is %s, "
                 "WAYLAND_DISPLAY is %s).\n"
                 "Start it in a desktop session, or run the task file with dravel-run, which "
                 "needs no window.\n",
                 display != nullptr && *display != '\0' ? display : "not set",
                 wayland != nullptr && *wayland != '\0' ? wayland : "not set");
    std::fflush(stderr);
    std::_Exit(kExitNoDisplay);
}

/// --help or --version among the arguments: its text, else nullptr. Looked at before Qt
/// starts, so that both work where no display is.
const char* InformationAsked(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0)
            return kUsage;
        if (std::strcmp(argv[i], "--version") == 0)
            return "dravel " DRAVEL_VERSION "\n";
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* text = InformationAsked(argc, argv)) {
        std::fputs(text, stdout);
        return 0;
    }
    g_qt_messages = qInstallMessageHandler(StartupMessages);
    QApplication application(argc, argv);
    qInstallMessageHandler(g_qt_messages);
    // The installed desktop entry's name, so that the desktop puts its icon on the window.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.dravel.Dravel"));
    QApplication::setWindowIcon(AppIcon());
    // Qt has taken its own options out of the arguments by now.
    QStringList arguments = QApplication::arguments();
    if (!arguments.isEmpty())
        arguments.removeFirst();
    CDravelApp dravel(*qt_dialogs());
    if (!dravel.InitInstance(arguments))
        return kExitNoWindow;
    return QApplication::exec();
}
