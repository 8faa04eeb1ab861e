/* Loads shared objects the way a host's dynamic loader does and reports
 * whether each loads, after checking the page size the process runs with:
 *   page_probe <page size> [load|fail <library>]...
 * "load" libraries must load and answer a call, "fail" ones must be refused.
 * Run under an emulator with a chosen page size, it shows that the library
 * loads where pages are 16 KB and that the check can tell: a control linked
 * at 4 KB alignment is refused there. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 2 || argc % 2) {
        fprintf(stderr, "usage: page_probe <page size> [load|fail <library>]...\n");
        return 2;
    }
    int failures = 0;
    long want = strtol(argv[1], NULL, 10);
    long page = sysconf(_SC_PAGESIZE);
    unsigned long aux = getauxval(AT_PAGESZ);
    if (page != want || aux != (unsigned long)want) {
        printf("FAIL: page size %ld (AT_PAGESZ %lu), expected %ld\n", page, aux, want);
        failures++;
    } else {
        printf("ok:   page size %ld\n", page);
    }

    for (int i = 2; i + 1 < argc; i += 2) {
        int must_load = strcmp(argv[i], "load") == 0;
        const char *lib = argv[i + 1];
        void *handle = dlopen(lib, RTLD_NOW | RTLD_LOCAL);
        const char *why = handle ? "" : dlerror();
        if (handle && must_load) {
            const char *(*last_error)(void) = (const char *(*)(void))dlsym(handle, "lvmeta_last_error");
            if (last_error && last_error()) {
                printf("ok:   %s loads and answers\n", lib);
            } else {
                printf("FAIL: %s loads but lvmeta_last_error does not answer\n", lib);
                failures++;
            }
        } else if (handle) {
            printf("FAIL: %s loads, but should be refused at this page size\n", lib);
            failures++;
        } else if (must_load) {
            printf("FAIL: %s does not load: %s\n", lib, why);
            failures++;
        } else {
            printf("ok:   %s refused: %s\n", lib, why);
        }
        if (handle) dlclose(handle);
    }
    return failures ? 1 : 0;
}
