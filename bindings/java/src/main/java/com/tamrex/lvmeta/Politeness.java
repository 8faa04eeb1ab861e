package com.tamrex.lvmeta;

import java.time.Duration;
import java.time.ZonedDateTime;
import java.time.format.DateTimeFormatter;
import java.time.format.DateTimeParseException;
import java.util.HashMap;
import java.util.Locale;
import java.util.Map;
import java.util.Optional;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.ThreadLocalRandom;

/**
 * The field manners of a {@link Transport}: each service's rate limit and
 * retries of the answers with which it asks to come back later. Limits and
 * busy statuses are the library's own description of each service
 * ({@link Service}, sent with every {@link Request}); a host's limit can be
 * changed or removed here. Immutable; the {@code with...} methods return
 * changed copies.
 *
 * <p>Defaults: each service's stated rate (TMDb and iTunes state one, OMDb
 * none), each period taken a fiftieth longer as a margin. An answer with one
 * of the service's busy statuses is retried after its Retry-After (seconds
 * or an HTTP date) or else after an exponential backoff with jitter that
 * starts near 0.5 s, for at most 3 attempts. A retry that would wait longer
 * than 10 s, or end past the request's timeout, is not made: the last
 * answer goes back to the library, which reports it
 * ({@link RateLimitedException}, {@link ServiceException}). Limits apply to
 * the host of the URL the library builds, before any base URL override of
 * the transport. Waiting for a turn or a retry parks no thread: the
 * binding's timer starts the request when it is due. Time spent waiting
 * for the rate limit does not count against the timeout.
 */
public final class Politeness {
    /** Time as the decorator sees it; replaced in tests. */
    interface Clock {
        long nanoTime();

        long wallMillis();

        /** Runs task after nanos (at once when not positive). */
        void after(long nanos, Runnable task);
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
        public void after(long nanos, Runnable task) {
            Timer.after(nanos, task);
        }
    };

    private static final long FIRST_BACKOFF_NANOS = 500_000_000L;
    private static final Duration MAX_PERIOD = Duration.ofDays(31);

    private final boolean enabled;
    /** Limits by host that replace the service's; an empty one removes it. */
    private final Map<String, Optional<Rate>> overrides;
    private final int maxAttempts;
    private final Duration maxWait;

    private record Rate(int requests, Duration per) {}

    private Politeness(boolean enabled, Map<String, Optional<Rate>> overrides, int maxAttempts, Duration maxWait) {
        this.enabled = enabled;
        this.overrides = Immutable.map(overrides);
        this.maxAttempts = maxAttempts;
        this.maxWait = maxWait;
    }

    /** @return the services' own limits and the retries described above */
    public static Politeness defaults() {
        return new Politeness(true, new HashMap<>(), 3, Duration.ofSeconds(10));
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
        Map<String, Optional<Rate>> changed = new HashMap<>(overrides);
        changed.put(host.toLowerCase(Locale.ROOT), Optional.of(new Rate(requests, per)));
        return new Politeness(true, changed, maxAttempts, maxWait);
    }

    /**
     * @param host a host name
     * @return a copy without a limit for that host
     */
    public Politeness withoutRateLimit(String host) {
        Map<String, Optional<Rate>> changed = new HashMap<>(overrides);
        changed.put(host.toLowerCase(Locale.ROOT), Optional.empty());
        return new Politeness(enabled, changed, maxAttempts, maxWait);
    }

    /**
     * @param attempts the most requests made for one operation (1 means no retries)
     * @return a copy with that bound
     */
    public Politeness withMaxAttempts(int attempts) {
        if (attempts < 1) throw new IllegalArgumentException("attempts must be >= 1");
        return new Politeness(true, overrides, attempts, maxWait);
    }

    /**
     * @param wait the longest wait before a retry; an answer asking for more is not retried
     * @return a copy with that cap
     */
    public Politeness withMaxWait(Duration wait) {
        if (wait.isNegative()) throw new IllegalArgumentException("wait must be >= 0");
        return new Politeness(true, overrides, maxAttempts, wait);
    }

    /**
     * Wraps a transport. Each wrapped transport keeps its own rate limits, so
     * wrap once and share the result.
     *
     * @param inner the transport that sends the requests
     * @return the polite transport, or {@code inner} itself when politeness is off
     */
    public Transport wrap(Transport inner) {
        return wrap(inner, SYSTEM_CLOCK);
    }

    Transport wrap(Transport inner, Clock clock) {
        return enabled ? new Polite(inner, clock) : inner;
    }

    /** The limit of requests to host: an override, else the service's own. */
    private Optional<Rate> rate(String host, Optional<Service> service) {
        Optional<Rate> set = overrides.get(host);
        if (set != null) return set;
        return service.filter(s -> s.limited() && s.host().equalsIgnoreCase(host))
                      .map(s -> new Rate(s.rateRequests(), s.ratePeriod()));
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
        private final Clock clock;
        private final Map<String, Limiter> limiters = new ConcurrentHashMap<>();

        Polite(Transport inner, Clock clock) {
            this.inner = inner;
            this.clock = clock;
        }

        @Override
        public CompletableFuture<Response> send(Request request) {
            String host = host(request.url());
            Optional<Rate> rate = rate(host, request.service());
            Limiter limiter = rate.isEmpty() ? null : limiters.computeIfAbsent(host, h -> new Limiter(rate.get()));
            Attempts a = new Attempts(request, limiter);
            a.next(1, clock.nanoTime());
            return a;
        }

        /** One request's attempts, as its future; cancelling it cancels the attempt in flight. */
        private final class Attempts extends CompletableFuture<Response> {
            private final Request request;
            private final Limiter limiter;
            private final long timeoutNanos;
            private volatile CompletableFuture<Response> current;

            Attempts(Request request, Limiter limiter) {
                this.request = request;
                this.limiter = limiter;
                this.timeoutNanos = request.timeout().toNanos();
            }

            @Override
            public boolean cancel(boolean interrupt) {
                boolean done = super.cancel(interrupt);
                CompletableFuture<Response> c = current;
                if (c != null) c.cancel(interrupt);
                return done;
            }

            /** Takes a turn of the limit, then sends attempt number n; start: when the request began. */
            void next(int n, long start) {
                long wait = limiter == null ? 0 : limiter.reserve(clock.nanoTime());
                // Queueing for the limit is not the request's time.
                clock.after(wait, () -> send(n, start + wait));
            }

            private void send(int n, long start) {
                if (isDone()) return;
                CompletableFuture<Response> attempt = Flight.sent(inner, request);
                current = attempt;
                if (isDone()) attempt.cancel(true);
                attempt.whenComplete((answer, failure) -> {
                    if (failure != null) completeExceptionally(failure);
                    else answered(n, start, answer);
                });
            }

            private void answered(int n, long start, Response answer) {
                if (n >= maxAttempts || !busy(answer.status())) {
                    complete(answer);
                    return;
                }
                Optional<Long> asked = retryAfter(answer);
                long wait = asked.isPresent() ? asked.get() : backoff(n);
                boolean late = timeoutNanos > 0 && clock.nanoTime() + wait - start >= timeoutNanos;
                if (wait > maxWait.toNanos() || late) {
                    complete(answer);
                    return;
                }
                clock.after(wait, () -> next(n + 1, start));
            }

            private boolean busy(int status) {
                return request.service().map(s -> s.busyStatuses().contains(status)).orElse(false);
            }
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
