package com.tamrex.lvmeta;

import java.util.Set;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.ConcurrentHashMap;
import java.util.function.Function;

/**
 * One operation of a client as its future: completed by the glue's done
 * callback ({@link #finish}), on the thread that answered its last request.
 * Cancelling it cancels the request in flight, whose transport call is
 * cancelled in turn; the library's result then arrives and is dropped.
 */
final class Call<T> extends CompletableFuture<T> {
    private final String service;
    private final Function<Answer, T> read;
    private final Backend backend;  // null with the fake routes
    private final Set<Flight> flights = ConcurrentHashMap.newKeySet();
    private volatile String stopped;  // why the call was ended from outside

    Call(String service, Function<Answer, T> read, Backend backend) {
        this.service = service;
        this.read = read;
        this.backend = backend;
        if (backend != null) backend.track(this);
    }

    /** Takes a request of this call; false when the call was ended already. */
    boolean attach(Flight f) {
        flights.add(f);
        if (stopped == null) return true;
        flights.remove(f);
        return false;
    }

    void detach(Flight f) {
        flights.remove(f);
    }

    /**
     * Called by the glue with the packed result, its first {@code size}
     * bytes of {@code packed} (null: no memory for it). The array is the
     * thread's lent room or one made for this result; it is read before
     * anything else runs.
     */
    void finish(byte[] packed, int size) {
        if (backend != null) backend.untrack(this);
        if (isDone()) return;
        try {
            Answer a = new Answer(packed, size);
            String why = stopped;
            if (why != null && a.code == TransportException.TRANSPORT)
                throw new TransportException(TransportException.TRANSPORT, service + " call ended: " + why);
            complete(read.apply(a.orThrow(service)));
        } catch (Throwable t) {
            completeExceptionally(t);
        }
    }

    /** Fails the call at once (it could not start). */
    void failNow(RuntimeException e) {
        if (backend != null) backend.untrack(this);
        completeExceptionally(e);
    }

    @Override
    public boolean cancel(boolean interrupt) {
        boolean cancelled = super.cancel(interrupt);
        stop("cancelled");
        return cancelled;
    }

    /** Ends the call's request in flight; the call fails with why. */
    void stop(String why) {
        if (stopped == null) stopped = why;
        for (Flight f : flights) f.cancel(why);
    }
}
