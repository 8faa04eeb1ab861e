package com.tamrex.lvmeta;

import java.nio.charset.StandardCharsets;

/**
 * One operation's request, as the glue's backend sees it. The network
 * exchange normally happens before the library runs ({@link #fetch}, outside
 * the lock); the library's own request is then answered from that memo. A
 * request for another URL than the one fetched (which no operation makes) is
 * sent to the transport directly.
 */
final class Exchange {
    private final Transport transport;
    private String fetchedUrl;
    private Response fetched;
    private String fetchFailure;

    // Read by the glue after get(): the answer's body, or the failure text.
    byte[] body;
    byte[] error;

    Exchange(Transport transport) {
        this.transport = transport;
    }

    void fetch(String url) {
        fetchedUrl = url;
        try {
            fetched = transport.get(url);
            if (fetched == null) fetchFailure = "transport returned no answer";
        } catch (Throwable t) {
            fetched = null;
            try {
                fetchFailure = Texts.describe(t);
            } catch (Throwable inDescribing) {  // a getMessage() that throws
                fetchFailure = t.getClass().getName();
            }
        }
    }

    /** Called by the glue: the status (0 or more) or -1 with {@link #error} set. */
    int get(byte[] urlBytes) {
        body = null;
        error = null;
        try {
            String url = new String(urlBytes, StandardCharsets.UTF_8);
            if (!url.equals(fetchedUrl)) fetch(url);
            if (fetched == null) {
                error = fetchFailure.getBytes(StandardCharsets.UTF_8);
                return -1;
            }
            body = fetched.bodyBytes();
            return fetched.status();
        } catch (Throwable t) {
            error = "transport failure".getBytes(StandardCharsets.UTF_8);
            return -1;
        }
    }
}
