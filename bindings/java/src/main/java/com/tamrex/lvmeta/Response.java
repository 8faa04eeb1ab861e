package com.tamrex.lvmeta;

import java.nio.charset.StandardCharsets;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Optional;
import java.util.TreeMap;

/**
 * One HTTP answer as a {@link Transport} hands it back: the status, the body
 * and the headers. Immutable; header names are matched without regard to case.
 */
public final class Response {
    private final int status;
    private final byte[] body;
    private final Map<String, List<String>> headers;

    private Response(int status, byte[] body, Map<String, List<String>> headers) {
        if (status < 0) throw new IllegalArgumentException("status must be >= 0");
        this.status = status;
        this.body = body;
        this.headers = headers;
    }

    /**
     * An answer.
     *
     * @param status the HTTP status
     * @param body the body's bytes (copied); null for an empty body
     * @param headers the headers by name (copied); null for none
     * @return the answer
     */
    public static Response of(int status, byte[] body, Map<String, List<String>> headers) {
        TreeMap<String, List<String>> copy = new TreeMap<>(String.CASE_INSENSITIVE_ORDER);
        if (headers != null)
            headers.forEach((name, values) -> {
                if (name != null && values != null) copy.put(name, Immutable.list(values));
            });
        return new Response(status, body == null ? new byte[0] : body.clone(), copy);
    }

    /**
     * An answer without headers whose body is {@code body} in UTF-8.
     *
     * @param status the HTTP status
     * @param body the body text
     * @return the answer
     */
    public static Response of(int status, String body) {
        return of(status, body.getBytes(StandardCharsets.UTF_8), null);
    }

    /** @return the HTTP status */
    public int status() {
        return status;
    }

    /** @return a copy of the body's bytes */
    public byte[] body() {
        return body.clone();
    }

    byte[] bodyBytes() {
        return body;
    }

    Map<String, List<String>> headerMap() {
        return headers;
    }

    /**
     * The first value of a header.
     *
     * @param name the header's name, in any case
     * @return its first value, or empty when the answer has none
     */
    public Optional<String> header(String name) {
        List<String> values = headers.get(name.toLowerCase(Locale.ROOT));
        return values == null || values.isEmpty() ? Optional.empty() : Optional.of(values.get(0));
    }
}
