package com.tamrex.lvmeta;

import java.util.concurrent.Future;
import java.util.concurrent.ScheduledThreadPoolExecutor;
import java.util.concurrent.TimeUnit;

/**
 * The binding's one thread of its own: it ends requests at their timeout and
 * runs the delayed retries and rate-limit turns of {@link Politeness}. It
 * only starts work, never waits for a request, so one thread serves every
 * client.
 */
final class Timer {
    private Timer() {}

    private static final ScheduledThreadPoolExecutor TIMER = make();

    private static ScheduledThreadPoolExecutor make() {
        ScheduledThreadPoolExecutor t = new ScheduledThreadPoolExecutor(1, task -> {
            Thread thread = new Thread(task, "lvmeta-timer");
            thread.setDaemon(true);
            return thread;
        });
        t.setRemoveOnCancelPolicy(true);
        return t;
    }

    /** Runs {@code task} after {@code nanos} (at once, on this thread, when that is not positive). */
    static Future<?> after(long nanos, Runnable task) {
        if (nanos <= 0) {
            task.run();
            return null;
        }
        return TIMER.schedule(task, nanos, TimeUnit.NANOSECONDS);
    }
}
