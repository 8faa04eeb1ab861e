#include "state_reset.h"

#include "lvmeta_internal.h"

void lv_test_reset_state() {
    lvmeta_shutdown();
    lv_lock lk;
    g_lv.timeout_ms = 0;
    g_lv.io_mode = 0;
    g_lv.io = nullptr;
    g_lv.http_code = 0;
    g_lv.total_pages = g_lv.total_results = g_lv.page = 0;
    g_lv.last_ep_season = g_lv.last_ep_number = 0;
}
