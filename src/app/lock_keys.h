#pragma once

// The state of the lock keys as the keyboard's indicators show it.

struct LockKeys {
    bool caps = false;
    bool num = false;
    bool scroll = false;
};

/// The keyboard's indicator state; all off where it cannot be known (no X11 display, the
/// offscreen platform).
LockKeys ReadLockKeys();
