#pragma once

// Reports of internal checks that must hold. A failed check is logged as one line naming the
// expression, the source file and the line; the operation that checked refuses to go on, the
// program does not end.

struct zqDebug {
    void fail(const char* expression, const char* file, int line);
    /// How many checks failed since the start (tests look at it).
    unsigned failed_count() const { return failed_; }

private:
    unsigned failed_ = 0;
};

extern zqDebug Debug;

#define DRAVEL_CHECK(expr) ((expr) ? true : (Debug.fail(#expr, __FILE__, __LINE__), false))
