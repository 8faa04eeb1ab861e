package com.tamrex.lvmeta;

import java.io.IOException;
import java.io.InterruptedIOException;
import java.net.SocketTimeoutException;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;

/**
 * A transport call bounded in time whatever the transport does: the call
 * runs on a pooled daemon thread while the caller waits at most the time
 * left, and one that runs over is given up and interrupted.
 */
final class Bounded {
    private Bounded() {}

    private static final ExecutorService CALLS = Executors.newCachedThreadPool(task -> {
        Thread t = new Thread(task, "lvmeta-transport");
        t.setDaemon(true);
        return t;
    });

    /**
     * @param inner the transport
     * @param url the request
     * @param nanos the most time the call may take; 0 for no bound (called on this thread)
     * @return what {@code inner} answered
     * @throws IOException what {@code inner} threw, or a SocketTimeoutException past the bound
     */
    static Response get(Transport inner, String url, long nanos) throws IOException {
        if (nanos <= 0) return inner.get(url);
        // The call keeps what it threw itself: an ExecutionException would
        // read the throwable's message, which a hostile transport may make throw.
        Future<Outcome> call = CALLS.submit(() -> {
            Outcome o = new Outcome();
            try {
                o.answer = inner.get(url);
            } catch (Throwable t) {
                o.thrown = t;
            }
            return o;
        });
        Outcome o;
        try {
            o = call.get(nanos, TimeUnit.NANOSECONDS);
        } catch (TimeoutException e) {
            call.cancel(true);
            throw new SocketTimeoutException("timed out after " + TimeUnit.NANOSECONDS.toMillis(nanos) + " ms");
        } catch (InterruptedException e) {
            call.cancel(true);
            Thread.currentThread().interrupt();
            throw new InterruptedIOException("interrupted while waiting for the transport");
        } catch (ExecutionException e) {
            throw new IOException("transport failure");  // the task catches everything
        }
        Throwable t = o.thrown;
        if (t == null) return o.answer;
        if (t instanceof IOException io) throw io;
        if (t instanceof RuntimeException r) throw r;
        if (t instanceof Error err) throw err;
        throw new IOException("transport failure", t);
    }

    private static final class Outcome {
        Response answer;
        Throwable thrown;
    }
}
