// The one allocation sweep of the tests: an operation runs once per
// allocation it makes, the 1st, 2nd, ... failing in turn, until a run gets
// through without reaching the failing one. Each run must end cleanly:
// shutdown afterwards releases every block the run made.
#ifndef LVMETA_ALLOC_SWEEP_H
#define LVMETA_ALLOC_SWEEP_H

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "failing_alloc.h"
#include "lvmeta.h"

struct alloc_sweep {
    std::function<void()> reset;    // back to a known state before each run
    std::function<void()> prepare;  // the state the operation starts from, or null
    std::function<int()> op;        // the call under test
    // After each run: its result, and whether an allocation failed in it
    // (false for the last run, which must succeed).
    std::function<void(int rc, bool failed)> check;
};

// Runs the sweep; returns how many failure points the operation has. The
// preparation's allocations are never made to fail.
inline long run_alloc_sweep(const alloc_sweep &s) {
    for (long k = 1;; ++k) {
        SCOPED_TRACE("failing allocation " + std::to_string(k));
        s.reset();
        failing_alloc_arm(0);
        if (s.prepare) s.prepare();
        long owned = failing_alloc_live();
        failing_alloc_disarm();

        failing_alloc_arm(k);
        int rc = s.op();
        long made = failing_alloc_live();
        bool failed = failing_alloc_disarm() >= k;
        s.check(rc, failed);

        failing_alloc_arm(0);
        lvmeta_shutdown();
        long left = owned + made + failing_alloc_live();
        failing_alloc_disarm();
        EXPECT_EQ(left, 0) << "blocks left after shutdown";
        if (!failed) return k - 1;
    }
}

#endif
