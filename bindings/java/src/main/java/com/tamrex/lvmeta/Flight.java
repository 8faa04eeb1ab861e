package com.tamrex.lvmeta;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.concurrent.CancellationException;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CompletionException;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.atomic.AtomicBoolean;

/**
 * One request of the library in flight, from the backend's start to its one
 * completion: the transport's answer, its failure, or a cancellation,
 * whichever comes first. Whatever comes after is ignored.
 */
final class Flight {
    private final Backend backend;
    private final long call;
    final Call<?> owner;  // null for a request of a scan's own threads
    private final AtomicBoolean completed = new AtomicBoolean();
    private volatile CompletableFuture<Response> pending;

    Flight(Backend backend, long call, Call<?> owner) {
        this.backend = backend;
        this.call = call;
        this.owner = owner;
    }

    long call() {
        return call;
    }

    /** Hands the request to the transport and completes the call when it answers. */
    void send(Transport transport, Request request) {
        CompletableFuture<Response> answer = sent(transport, request);
        pending = answer;
        answer.whenComplete((response, failure) -> {
            if (failure != null) fail(describe(failure));
            else answer(response);
        });
        if (completed.get()) answer.cancel(true);  // cancelled while it was being started
    }

    /** The transport's future, or a failed one for whatever it threw or a null. */
    static CompletableFuture<Response> sent(Transport transport, Request request) {
        try {
            CompletableFuture<Response> f = transport.send(request);
            if (f != null) return f;
            return CompletableFuture.failedFuture(new java.io.IOException("transport returned no answer"));
        } catch (Throwable t) {
            return CompletableFuture.failedFuture(t);
        }
    }

    /** Drops the request: the transport's call is cancelled and the library told why. */
    void cancel(String why) {
        CompletableFuture<Response> p = pending;
        if (p != null) p.cancel(true);
        fail(why);
    }

    void fail(String why) {
        if (!completed.compareAndSet(false, true)) return;
        deliver(0, null, null, why.getBytes(StandardCharsets.UTF_8));
    }

    private void answer(Response r) {
        if (!completed.compareAndSet(false, true)) return;
        byte[] body;
        byte[][] headers;
        try {
            body = r.bodyBytes();
            headers = kept(r.headerMap());
        } catch (Throwable t) {
            deliver(0, null, null, "transport failure".getBytes(StandardCharsets.UTF_8));
            return;
        }
        deliver(r.status(), body, headers, null);
    }

    private void deliver(int status, byte[] body, byte[][] headers, byte[] error) {
        backend.finished(this);
        // A call with more requests starts its next one in here: it is
        // taken for this request's call.
        Call<?> outer = Backend.STARTING.get();
        Backend.STARTING.set(owner);
        try {
            Native.complete(call, status, body, headers, error, Answer.room());
        } finally {
            Backend.STARTING.set(outer);
        }
    }

    /** The headers the library keeps, as UTF-8 names and values in turn. */
    private static byte[][] kept(Map<String, List<String>> headers) {
        List<byte[]> out = new ArrayList<>();
        for (Map.Entry<String, List<String>> e : headers.entrySet()) {
            String name = e.getKey().toLowerCase(Locale.ROOT);
            boolean wanted = name.equals("retry-after") || name.equals("etag") || name.equals("last-modified")
                || name.equals("cache-control") || name.equals("date") || name.equals("age")
                || name.startsWith("x-ratelimit-");
            if (!wanted || e.getValue().isEmpty()) continue;
            out.add(e.getKey().getBytes(StandardCharsets.UTF_8));
            out.add(e.getValue().get(0).getBytes(StandardCharsets.UTF_8));
        }
        return out.isEmpty() ? null : out.toArray(new byte[0][]);
    }

    private static String describe(Throwable t) {
        while ((t instanceof CompletionException || t instanceof ExecutionException) && t.getCause() != null)
            t = t.getCause();
        if (t instanceof CancellationException) return "request cancelled";
        try {
            return Texts.describe(t);
        } catch (Throwable inDescribing) {  // a getMessage() that throws
            return t.getClass().getName();
        }
    }
}
