package com.tamrex.lvmeta;

import java.io.IOException;
import java.io.InterruptedIOException;
import java.time.Duration;
import java.time.ZonedDateTime;
import java.time.format.DateTimeFormatter;
import java.time.format.DateTimeParseException;
import java.util.HashMap;
import java.util.Locale;
import java.util.Map;
import java.util.Optional;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.ThreadLocalRandom;

/**
 * The field manners of a {@link Transport}: a request rate per host and
 * retries of the answers that ask to come back later. Immutable; the
 * {@code with...} methods return changed copies.
 *
 * <p>Defaults: at most 40 requests in any second to api.themoviedb.org and
 * 20 in any minute to itunes.apple.com (OMDb has no limit), each period
 * taken a fiftieth longer as a margin. Answers 429 and 503 (and 403 from
 * itunes.apple.com, which is how it says "too many") are retried after the
 * answer's Retry-After (seconds or an HTTP date) or else after an
 * exponential backoff with jitter that starts near 0.5 s, for at most 3
 * attempts. A retry that would wait longer than 10 s, or end past the
 * operation's timeout, is not made: the last answer goes back to the library,
 * which reports it ({@link RateLimitedException}, {@link ServiceException}).
 * Limits apply to the host of the URL the library builds, before any base URL
 * override of the transport. Time spent waiting for the rate limit does not
 * count against the timeout.
 */
public final class Politeness {
    /** Time as the decorator sees it; replaced in tests. */
    interface Clock {
        long nanoTime();

        long wallMillis();

        void sleep(long nanos) throws InterruptedException;
    }

    static final Clock SYSTEM_CLOCK = new Clock() {
        @Override
        public long nanoTime() {
            return System.nanoTime();
        }

        @Override
        public long wallMillis() {
            return System.currentTimeMillis();
        }

        @Override
        public void sleep(long nanos) throws InterruptedException {
            if (nanos > 0) Thread.sleep(nanos / 1_000_000, (int) (nanos % 1_000_000));
        }
    };

    private static final String ITUNES = "itunes.apple.com";
    private static final long FIRST_BACKOFF_NANOS = 500_000_000L;
    private static final Duration MAX_PERIOD = Duration.ofDays(31);

    private final boolean enabled;
    private final Map<String, Rate> rates;
    private final int maxAttempts;
    private final Duration maxWait;

    private record Rate(int requests, Duration per) {}

    private Politeness(boolean enabled, Map<String, Rate> rates, int maxAttempts,
                       Duration maxWait) {
        this.enabled = enabled;
        this.rates = Immutable.map(rates);
        this.maxAttempts = maxAttempts;
        this.maxWait = maxWait;
    }

    /** @return the default limits and retries described above */
    public static Politeness defaults() {
        Map<String, Rate> rates = new HashMap<>();
        rates.put("api.themoviedb.org", new Rate(40, Duration.ofSeconds(1)));
        rates.put(ITUNES, new Rate(20, Duration.ofMinutes(1)));
        return new Politeness(true, rates, 3, Duration.ofSeconds(10));
    }

    /** @return no limits and no retries: the transport is used as it is */
    public static Politeness off() {
        return new Politeness(false, new HashMap<>(), 1, Duration.ZERO);
    }

    /**
     * @param host a host name as it stands in the library's URLs ("api.themoviedb.org")
     * @param requests the number of requests allowed per {@code per} (at least 1)
     * @param per the period
     * @return a copy with that host's limit set
     */
    public Politeness withRateLimit(String host, int requests, Duration per) {
        if (requests < 1 || per.isNegative() || per.isZero())
            throw new IllegalArgumentException("a rate needs requests >= 1 and a positive period");
        if (per.compareTo(MAX_PERIOD) > 0)
            throw new IllegalArgumentException("a rate's period is at most 31 days");
        Map<String, Rate> changed = new HashMap<>(rates);
        changed.put(host.toLowerCase(Locale.ROOT), new Rate(requests, per));
        return new Politeness(true, changed, maxAttempts, maxWait);
    }

    /**
     * @param host a host name
     * @return a copy without a limit for that host
     */
    public Politeness withoutRateLimit(String host) {
        Map<String, Rate> changed = new HashMap<>(rates);
        changed.remove(host.toLowerCase(Locale.ROOT));
        return new Politeness(enabled, changed, maxAttempts, maxWait);
    }

    /**
     * @param attempts the most requests made for one operation (1 means no retries)
     * @return a copy with that bound
     */
    public Politeness withMaxAttempts(int attempts) {
        if (attempts < 1) throw new IllegalArgumentException("attempts must be >= 1");
        return new Politeness(true, rates, attempts, maxWait);
    }

    /**
     * @param wait the longest wait before a retry; an answer asking for more is not retried
     * @return a copy with that cap
     */
    public Politeness withMaxWait(Duration wait) {
        if (wait.isNegative()) throw new IllegalArgumentException("wait must be >= 0");
        return new Politeness(true, rates, maxAttempts, wait);
    }

    /**
     * Wraps a transport. Each wrapped transport keeps its own rate limits, so
     * wrap once and share the result.
     *
     * <p>The timeout holds whatever {@code inner} does: a request still
     * running when it ends is given up (its thread interrupted) and the call
     * fails with a {@link java.net.SocketTimeoutException}.
     *
     * @param inner the transport that sends the requests
     * @param timeout the most time one request may take, retries included; zero for no bound
     * @return the polite transport, or {@code inner} bounded by the timeout alone when
     *     politeness is off ({@code inner} itself without a timeout)
     */
    public Transport wrap(Transport inner, Duration timeout) {
        return wrap(inner, timeout, SYSTEM_CLOCK);
    }

    Transport wrap(Transport inner, Duration timeout, Clock clock) {
        long nanos = timeout.toNanos();
        if (!enabled) return nanos > 0 ? url -> Bounded.get(inner, url, nanos) : inner;
        return new Polite(inner, nanos, clock);
    }

    /** The host of a URL, in lower case ("" when it has none). */
    static String host(String url) {
        int start = url.indexOf("://");
        start = start < 0 ? 0 : start + 3;
        int end = start;
        while (end < url.length() && "/:?#".indexOf(url.charAt(end)) < 0) end++;
        String authority = url.substring(start, end);
        int at = authority.lastIndexOf('@');
        return authority.substring(at + 1).toLowerCase(Locale.ROOT);
    }

    /**
     * A limit as a sliding window: no period holds more than its count of
     * admissions. Each admission takes the later of now and the oldest of
     * the last {@code count} admissions plus the period and a margin of a
     * fiftieth of it, which absorbs the jitter between a turn and the
     * request's arrival at the server (one that lands a moment inside the
     * server's window costs a whole Retry-After).
     */
    private static final class Limiter {
        private final long[] admitted;
        private final long window;
        private int next, used;
        private long last = Long.MIN_VALUE;

        Limiter(Rate rate) {
            admitted = new long[rate.requests()];
            long period = rate.per().toNanos();
            window = period + period / 50;
        }

        /** Takes the next turn: how long to wait for it. */
        synchronized long reserve(long now) {
            long at = Math.max(now, last);
            if (used == admitted.length) at = Math.max(at, admitted[next] + window);
            admitted[next] = at;
            next = (next + 1) % admitted.length;
            used = Math.min(used + 1, admitted.length);
            last = at;
            return at - now;
        }
    }

    private final class Polite implements Transport {
        private final Transport inner;
        private final long timeoutNanos;
        private final Clock clock;
        private final Map<String, Limiter> limiters = new ConcurrentHashMap<>();

        Polite(Transport inner, long timeoutNanos, Clock clock) {
            this.inner = inner;
            this.timeoutNanos = timeoutNanos;
            this.clock = clock;
        }

        @Override
        public Response get(String url) throws IOException {
            String host = host(url);
            Rate rate = rates.get(host);
            Limiter limiter = rate == null ? null : limiters.computeIfAbsent(host, h -> new Limiter(rate));
            long start = clock.nanoTime();
            for (int attempt = 1; ; attempt++) {
                if (limiter != null) {
                    long wait = limiter.reserve(clock.nanoTime());
                    sleep(wait);
                    start += wait;  // queueing for the limit is not the request's time
                }
                // Each attempt gets what is left of the timeout, so that no
                // transport, however slow, holds the call past it.
                long left = timeoutNanos > 0 ? Math.max(1, timeoutNanos - (clock.nanoTime() - start)) : 0;
                Response answer = Bounded.get(inner, url, left);
                if (answer == null || attempt >= maxAttempts || !retryable(host, answer.status()))
                    return answer;
                Optional<Long> asked = retryAfter(answer);
                long wait = asked.isPresent() ? asked.get() : backoff(attempt);
                if (wait > maxWait.toNanos()) return answer;
                if (timeoutNanos > 0 && clock.nanoTime() + wait - start >= timeoutNanos) return answer;
                sleep(wait);
            }
        }

        private void sleep(long nanos) throws InterruptedIOException {
            if (nanos <= 0) return;
            try {
                clock.sleep(nanos);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                throw new InterruptedIOException("interrupted while waiting to retry");
            }
        }

        private boolean retryable(String host, int status) {
            return status == 429 || status == 503 || (status == 403 && host.equals(ITUNES));
        }

        private long backoff(int attempt) {
            double jitter = 0.75 + ThreadLocalRandom.current().nextDouble() * 0.5;
            // Past 2^40 the wait is beyond any cap; the double saturates when cast.
            return (long) (FIRST_BACKOFF_NANOS * (double) (1L << Math.min(attempt - 1, 40)) * jitter);
        }

        /** Retry-After in nanoseconds: delta seconds or an HTTP date. */
        private Optional<Long> retryAfter(Response answer) {
            Optional<String> header = answer.header("Retry-After").map(String::trim);
            if (!header.isPresent() || header.get().isEmpty()) return Optional.empty();
            String value = header.get();
            if (value.chars().allMatch(c -> c >= '0' && c <= '9')) {
                if (value.length() > 9) return Optional.of(Long.MAX_VALUE);
                return Optional.of(Long.parseLong(value) * 1_000_000_000L);
            }
            try {
                long at = ZonedDateTime.parse(value, DateTimeFormatter.RFC_1123_DATE_TIME)
                                       .toInstant().toEpochMilli();
                long millis = Math.max(0, at - clock.wallMillis());
                // A date far ahead is a wait beyond any cap, never a wrapped one.
                return Optional.of(millis > Long.MAX_VALUE / 1_000_000L ? Long.MAX_VALUE : millis * 1_000_000L);
            } catch (DateTimeParseException e) {
                return Optional.empty();
            }
        }
    }
}
