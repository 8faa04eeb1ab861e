package com.tamrex.lvmeta;

import java.time.Duration;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.Locale;
import java.util.Map;
import java.util.Optional;

/**
 * One HTTP request the library asks a {@link Transport} to send: a GET of a
 * whole URL (every outside text escaped), its headers (an Authorization
 * header with a TMDb read token, say), the client's timeout and the service
 * it goes to. Immutable.
 */
public final class Request {
    private final String url;
    private final Map<String, String> headers;
    private final Duration timeout;
    private final Service service;

    Request(String url, Map<String, String> headers, Duration timeout, Service service) {
        this.url = url;
        this.headers = headers;
        this.timeout = timeout;
        this.service = service;
    }

    /**
     * A request made by hand (tests, a transport's own probes).
     *
     * @param url the whole URL
     * @return a GET of it without headers, timeout or service
     */
    public static Request get(String url) {
        return new Request(url, Collections.emptyMap(), Duration.ZERO, null);
    }

    /** Builds one from what the glue hands over: headers as names and values in turn. */
    static Request of(String url, String[] headers, int timeoutMs, int serviceId) {
        Map<String, String> h = new LinkedHashMap<>();
        for (int i = 0; i + 1 < headers.length; i += 2) h.put(headers[i], headers[i + 1]);
        return new Request(url, Collections.unmodifiableMap(h), Duration.ofMillis(Math.max(0, timeoutMs)),
                           Service.of(serviceId).orElse(null));
    }

    /** @return the method: always "GET" */
    public String method() {
        return "GET";
    }

    /** @return the whole URL, credentials included */
    public String url() {
        return url;
    }

    /** @return the headers to send, by name, in the library's order */
    public Map<String, String> headers() {
        return headers;
    }

    /**
     * @param name a header's name, in any case
     * @return its value, empty when the request has no such header
     */
    public Optional<String> header(String name) {
        for (Map.Entry<String, String> e : headers.entrySet())
            if (e.getKey().toLowerCase(Locale.ROOT).equals(name.toLowerCase(Locale.ROOT)))
                return Optional.of(e.getValue());
        return Optional.empty();
    }

    /** @return the most time the request may take; zero for no bound */
    public Duration timeout() {
        return timeout;
    }

    /** @return the service the request goes to, as the library describes it */
    public Optional<Service> service() {
        return Optional.ofNullable(service);
    }
}
