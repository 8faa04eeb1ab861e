package com.tamrex.lvmeta;

import java.io.IOException;

/**
 * Performs one HTTP GET for the library. The binding calls it on the thread
 * of the operation that needs it, outside the binding's lock, so transports
 * are called concurrently by several threads and must be thread-safe.
 *
 * <p>Return a {@link Response} whenever an HTTP answer arrived, whatever its
 * status (a 404 or a 429 is an answer); throw {@link IOException} when none
 * did. Anything else a transport throws, unchecked exceptions and
 * {@link Error}s included, also ends that one operation with a
 * {@link TransportException}. The URL carries the service's key: keep it
 * out of logs and of exception texts.
 */
@FunctionalInterface
public interface Transport {
    /**
     * Fetches {@code url}.
     *
     * @param url the full request URL, key included
     * @return the answer
     * @throws IOException when no answer arrived
     */
    Response get(String url) throws IOException;
}
