// Everything internal at once, for tests of the library's insides.
#ifndef LVMETA_INTERNAL_H
#define LVMETA_INTERNAL_H

#include "lv_base.h"
#include "lv_call.h"
#include "lv_flat.h"
#include "lv_store.h"

#endif  // LVMETA_INTERNAL_H
