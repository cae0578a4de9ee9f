/*
 * Defines the one shared check counter; fail() counts before it logs.
 */
#include "core/debug.h"

#include "core/log.h"

zqDebug Debug;

void zqDebug::fail(const char* expression, const char* file, int line) {
    ++failed_;
    Msg("Failed check: %s, file %s, line %d", expression, file, line);
}
