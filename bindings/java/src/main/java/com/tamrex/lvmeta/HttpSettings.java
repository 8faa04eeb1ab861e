package com.tamrex.lvmeta;

import java.util.Collections;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;

/**
 * What the binding's HTTP transports share: timeouts, User-Agent, the largest
 * body accepted and base URL overrides. Immutable; the {@code with...}
 * methods return changed copies.
 *
 * <p>Defaults: connect timeout 10 s, total timeout per request 10 s,
 * User-Agent {@code libtamrex-lumivue-metadata-client/<version> (Java)},
 * bodies up to 16 MiB, no overrides.
 */
public final class HttpSettings {
    private final Duration connectTimeout, totalTimeout;
    private final String userAgent;
    private final long maxBodyBytes;
    private final List<String[]> overrides;

    private HttpSettings(Duration connectTimeout, Duration totalTimeout, String userAgent,
                         long maxBodyBytes, List<String[]> overrides) {
        this.connectTimeout = connectTimeout;
        this.totalTimeout = totalTimeout;
        this.userAgent = userAgent;
        this.maxBodyBytes = maxBodyBytes;
        this.overrides = Immutable.list(overrides);
    }

    /** @return the defaults */
    public static HttpSettings defaults() {
        return new HttpSettings(Duration.ofSeconds(10), Duration.ofSeconds(10),
                                "libtamrex-lumivue-metadata-client/" + Version.NAME + " (Java)",
                                16L << 20, Collections.emptyList());
    }

    /**
     * @param timeout the longest wait for a connection (positive)
     * @return a changed copy
     */
    public HttpSettings withConnectTimeout(Duration timeout) {
        return new HttpSettings(positive(timeout), totalTimeout, userAgent, maxBodyBytes, overrides);
    }

    /**
     * @param timeout the longest time one request may take, body included (positive)
     * @return a changed copy
     */
    public HttpSettings withTotalTimeout(Duration timeout) {
        return new HttpSettings(connectTimeout, positive(timeout), userAgent, maxBodyBytes, overrides);
    }

    /**
     * @param agent the User-Agent header sent with every request
     * @return a changed copy
     */
    public HttpSettings withUserAgent(String agent) {
        if (agent.isEmpty() || agent.chars().anyMatch(c -> c < 0x20 || c == 0x7f))
            throw new IllegalArgumentException("User-Agent must be a non-empty header value");
        return new HttpSettings(connectTimeout, totalTimeout, agent, maxBodyBytes, overrides);
    }

    /**
     * @param bytes the largest body accepted; a longer one is a transport failure
     * @return a changed copy
     */
    public HttpSettings withMaxBodyBytes(long bytes) {
        if (bytes < 0 || bytes > Integer.MAX_VALUE - 8)
            throw new IllegalArgumentException("body cap out of range");
        return new HttpSettings(connectTimeout, totalTimeout, userAgent, bytes, overrides);
    }

    /**
     * Sends requests whose URL starts with {@code from} to {@code to} instead
     * (for tests and proxies), e.g. {@code "https://api.themoviedb.org"} to
     * {@code "http://127.0.0.1:8080/tmdb"}.
     *
     * @param from the start of the URLs to redirect
     * @param to what replaces it
     * @return a changed copy
     */
    public HttpSettings withOverride(String from, String to) {
        List<String[]> more = new ArrayList<>(overrides);
        more.add(new String[] {from, to});
        return new HttpSettings(connectTimeout, totalTimeout, userAgent, maxBodyBytes, more);
    }

    /** @return the connect timeout */
    public Duration connectTimeout() {
        return connectTimeout;
    }

    /** @return the total timeout of one request */
    public Duration totalTimeout() {
        return totalTimeout;
    }

    /** @return the User-Agent */
    public String userAgent() {
        return userAgent;
    }

    /** @return the largest body accepted */
    public long maxBodyBytes() {
        return maxBodyBytes;
    }

    /** The URL a request for {@code url} goes to. */
    String target(String url) {
        for (String[] o : overrides)
            if (url.startsWith(o[0])) return o[1] + url.substring(o[0].length());
        return url;
    }

    private static Duration positive(Duration d) {
        if (d.isNegative() || d.isZero()) throw new IllegalArgumentException("timeout must be positive");
        return d;
    }
}
