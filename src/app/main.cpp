// The desktop editor comes with the editor work; until then the program only says so.
#include <cstdio>

int main() {
    std::fputs("dravel: the desktop editor is not built yet; use dravel-run\n", stderr);
    return 1;
}
