#include "app/lock_keys.h"

// Without a way to read the keyboard's indicators the panes stay blank.
LockKeys ReadLockKeys() {
    return {};
}
