// Installs a network backend into the library.
#include "online.h"

#include <stdio.h>

#include "lvmeta.h"

online_backend::~online_backend() {}

bool online_backend::install(int) {
    if (lvmeta_use_curl() == LVMETA_OK) return true;
    fprintf(stderr, "lvmeta: %s\n", lvmeta_last_error());
    return false;
}
