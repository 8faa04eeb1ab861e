package com.tamrex.lvmeta;

import java.util.Map;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;

/**
 * A client's side of the glue's backend record: the glue calls
 * {@link #start} for each request the library makes and {@link #cancel}
 * when the library stops waiting for one; the transport's answer goes back
 * through {@link Flight}. The call a request belongs to is the one that
 * started it on this thread (the operation's first request) or whose
 * completion is running on it (the next request of a call of several).
 */
final class Backend {
    /** The call whose request may start on this thread now. */
    static final ThreadLocal<Call<?>> STARTING = new ThreadLocal<>();

    private final Transport transport;
    private final Map<Long, Flight> flights = new ConcurrentHashMap<>();
    private final Set<Call<?>> calls = ConcurrentHashMap.newKeySet();

    Backend(Transport transport) {
        this.transport = transport;
    }

    void track(Call<?> call) {
        calls.add(call);
    }

    void untrack(Call<?> call) {
        calls.remove(call);
    }

    /** Called by the glue; never throws. */
    void start(long call, String url, String[] headers, int timeoutMs, int serviceId) {
        Call<?> owner = STARTING.get();
        Flight flight = new Flight(this, call, owner);
        try {
            flights.put(call, flight);
            if (owner != null && !owner.attach(flight)) {
                flight.fail("call cancelled");
                return;
            }
            flight.send(transport, Request.of(url, headers, timeoutMs, serviceId));
        } catch (Throwable t) {
            flight.fail("transport failure");
        }
    }

    /** Called by the glue when the library stops waiting for a request. */
    void cancel(long call) {
        Flight f = flights.get(call);
        if (f != null) f.cancel("request cancelled");
    }

    void finished(Flight f) {
        flights.remove(f.call(), f);
        if (f.owner != null) f.owner.detach(f);
    }

    /** Ends every call and request in flight, saying why. */
    void stopAll(String why) {
        for (Call<?> c : calls) c.stop(why);
        for (Flight f : flights.values()) f.cancel(why);
    }

    int inFlight() {
        return flights.size();
    }
}
