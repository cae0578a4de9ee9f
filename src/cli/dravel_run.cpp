// dravel-run: loads a task file and runs it without any window. Built with the foundation work.
#include <cstdio>

int main() {
    std::fputs("dravel-run: not built yet\n", stderr);
    return 64;
}
