// Test access to the library's internals: resetting the state record.
#ifndef LVMETA_STATE_RESET_H
#define LVMETA_STATE_RESET_H

// Resets the library to its load-time state (tests linked statically only).
void lv_test_reset_state();

#endif
