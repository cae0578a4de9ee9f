/*
 * Asks the X server for three named keyboard indicators through XKB; whatever cannot be read
 * counts as off.
 */
#include <QGuiApplication>

#include "app/lock_keys.h"

#include <X11/XKBlib.h>

namespace {

bool Indicator(Display* display, const char* name) {
    // True means look up only: a name the server does not know gives None and no new atom.
    const Atom atom = XInternAtom(display, name, True);
    if (atom == None)
        return false;
    Bool on = False;
    if (!XkbGetNamedIndicator(display, atom, nullptr, &on, nullptr, nullptr))
        return false;
    return on != False;
}

}  // namespace

LockKeys ReadLockKeys() {
    LockKeys keys;
    // Null when Qt runs on a platform other than X11.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (display == nullptr)
        return keys;
    keys.caps = Indicator(display, "Caps Lock");
    keys.num = Indicator(display, "Num Lock");
    keys.scroll = Indicator(display, "Scroll Lock");
    return keys;
}
