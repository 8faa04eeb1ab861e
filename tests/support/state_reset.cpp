/*
 * Shuts the library down before blanking its backend and report records.
 */
#include "state_reset.h"

#include "lvmeta_internal.h"

void lv_test_reset_state() {
    lvmeta_shutdown();
    lv_lock lk;
    g_lv.backend = lv_backend{};
    g_lv.report = lv_report{};
}
