// The allocation-failure interposer on its own, for C libraries the suite
// does not run on (the musl build runs it): the chosen allocation fails,
// every other one goes through, and the block count stays exact even where
// the C library's realloc calls malloc and free itself.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "failing_alloc.h"

int main() {
    int failures = 0;
    auto expect = [&failures](bool ok, const char *what) {
        if (!ok) {
            printf("FAIL: %s\n", what);
            failures++;
        }
    };

    void *before = malloc(16);  // allocated while disarmed: not counted
    failing_alloc_arm(2);
    void *first = malloc(10);
    void *second = malloc(10);
    void *zeroed = calloc(4, 8);
    expect(first && !second && zeroed, "only the 2nd allocation fails");
    char *grown = static_cast<char *>(realloc(zeroed, 4096));
    expect(grown && grown[31] == 0, "realloc keeps the contents");
    free(first);
    long attempts = failing_alloc_disarm();
    expect(attempts == 4, "malloc, malloc, calloc and realloc are the 4 attempts");
    expect(failing_alloc_live() == 1, "one block left: the grown one");

    // The C library's own allocating functions come through here too.
    failing_alloc_arm(0);
    char *copy = strdup("interposed");
    expect(copy && failing_alloc_live() == 1, "strdup allocates through the interposer");
    free(copy);
    expect(failing_alloc_live() == 0, "its block is released through it");
    failing_alloc_disarm();
    free(grown);
    free(before);

    if (failures) return 1;
    printf("failing_alloc: all checks passed\n");
    return 0;
}
