package com.tamrex.lvmeta;

import java.io.IOException;
import java.util.concurrent.CompletableFuture;

/**
 * Sends one HTTP request for a client and answers it later: the future it
 * returns completes with the {@link Response} whenever an HTTP answer
 * arrived, whatever its status (a 404 or a 429 is an answer), and
 * exceptionally when none did. A transport is called from any thread, by
 * several at once, and must be thread-safe; it should not block the thread
 * that calls it ({@link #blocking} adapts one that does).
 *
 * <p>Cancelling the returned future asks the transport to drop the request
 * (the client's call was cancelled, timed out or its client closed); a
 * transport that cannot drop it may ignore that. A future that never
 * completes ends the request at the client's timeout; one completed again
 * or after a cancellation is ignored. Whatever a transport throws, unchecked
 * exceptions and {@link Error}s included, ends that request with a
 * {@link TransportException}. The request's URL and headers carry the
 * service's credentials: keep them out of logs and exception texts.
 */
@FunctionalInterface
public interface Transport {
    /**
     * Starts {@code request}.
     *
     * @param request what to send
     * @return the answer to come
     */
    CompletableFuture<Response> send(Request request);

    /** A transport that answers on the calling thread. */
    @FunctionalInterface
    interface Blocking {
        /**
         * Fetches {@code request}.
         *
         * @param request what to send
         * @return the answer
         * @throws IOException when no answer arrived
         */
        Response get(Request request) throws IOException;
    }

    /**
     * A transport that runs {@code get} on the thread that starts the
     * request and answers before it returns: for answers from memory, tests
     * and transports that are quick anyway. While {@code get} runs, neither
     * the client's timeout nor a cancellation can end it.
     *
     * @param get fetches one request
     * @return the transport
     */
    static Transport blocking(Blocking get) {
        return request -> {
            CompletableFuture<Response> answer = new CompletableFuture<>();
            try {
                Response r = get.get(request);
                if (r == null) answer.completeExceptionally(new IOException("transport returned no answer"));
                else answer.complete(r);
            } catch (Throwable t) {
                answer.completeExceptionally(t);
            }
            return answer;
        };
    }
}
