package com.tamrex.lvmeta;

import java.net.SocketTimeoutException;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.Future;

/**
 * A transport bounded in time whatever it does: a request not answered
 * within its timeout fails with a {@link SocketTimeoutException} and the
 * transport's own future is cancelled. Nothing waits for it: the timer
 * thread ends it.
 */
final class Deadline {
    private Deadline() {}

    static Transport wrap(Transport inner) {
        return request -> {
            long nanos = request.timeout().toNanos();
            CompletableFuture<Response> inFlight = Flight.sent(inner, request);
            if (nanos <= 0 || inFlight.isDone()) return inFlight;
            Bounded out = new Bounded(inFlight);
            out.timer = Timer.after(nanos, () -> {
                if (out.isDone()) return;
                // The transport's exchange is cancelled before the caller
                // hears of the timeout, so that a caller woken by it finds
                // nothing of the request still running.
                out.timedOut = true;
                inFlight.cancel(true);
                out.completeExceptionally(new SocketTimeoutException(
                        "no answer within " + request.timeout().toMillis() + " ms"));
            });
            inFlight.whenComplete((r, e) -> {
                Future<?> t = out.timer;
                if (t != null) t.cancel(false);
                if (out.timedOut) return;
                if (e != null) out.completeExceptionally(e);
                else out.complete(r);
            });
            return out;
        };
    }

    /** The bounded answer; cancelling it cancels the transport's. */
    private static final class Bounded extends CompletableFuture<Response> {
        private final CompletableFuture<Response> inner;
        volatile Future<?> timer;
        volatile boolean timedOut;

        Bounded(CompletableFuture<Response> inner) {
            this.inner = inner;
        }

        @Override
        public boolean cancel(boolean interrupt) {
            boolean done = super.cancel(interrupt);
            inner.cancel(interrupt);
            Future<?> t = timer;
            if (t != null) t.cancel(false);
            return done;
        }
    }
}
