package com.tamrex.lvmeta;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.time.Duration;
import java.time.Instant;
import java.time.ZoneOffset;
import java.time.format.DateTimeFormatter;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Deque;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.ExecutionException;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** Rate limits and retries, on a clock that only moves when the decorator waits. */
class PolitenessTest {
    private static final String TMDB = "https://api.themoviedb.org/3/tv/1?api_key=k";
    private static final String OMDB = "https://www.omdbapi.com/?i=tt1&apikey=k";
    private static final String ITUNES = "https://itunes.apple.com/lookup?id=1";
    private static final long S = 1_000_000_000L;

    /** A clock whose sleeps advance it and are recorded. */
    static final class FakeClock implements Politeness.Clock {
        long now = 1_000 * S;
        final long wallStart = 1_700_000_000_000L;
        final List<Long> sleeps = new ArrayList<>();

        @Override
        public long nanoTime() {
            return now;
        }

        @Override
        public long wallMillis() {
            return wallStart + (now - 1_000 * S) / 1_000_000;
        }

        @Override
        public void after(long nanos, Runnable task) {
            if (nanos > 0) {
                sleeps.add(nanos);
                now += nanos;
            }
            task.run();
        }
    }

    /** A transport giving scripted answers, then the last one again. */
    static final class Script implements Transport {
        final Deque<Response> answers = new ArrayDeque<>();
        int calls;

        Script(Response... rs) {
            answers.addAll(List.of(rs));
        }

        @Override
        public CompletableFuture<Response> send(Request r) {
            calls++;
            return CompletableFuture.completedFuture(answers.size() > 1 ? answers.poll() : answers.peek());
        }
    }

    /** A request as the library makes it: with its service's descriptor and a timeout. */
    static Request request(String url, Duration timeout) {
        String host = Politeness.host(url);
        Service service = Service.all().stream().filter(x -> x.host().equals(host)).findFirst().orElse(null);
        return new Request(url, Map.of(), timeout, service);
    }

    static Response get(Transport t, String url, Duration timeout) throws IOException {
        try {
            return t.send(request(url, timeout)).get();
        } catch (ExecutionException e) {
            if (e.getCause() instanceof IOException io) throw io;
            throw new AssertionError(e);
        } catch (InterruptedException e) {
            throw new AssertionError(e);
        }
    }

    static Response get(Transport t, String url) throws IOException {
        return get(t, url, Duration.ZERO);
    }

    static Response answer(int status, String retryAfter) {
        return Response.of(status, new byte[0], retryAfter == null ? Map.of() : Map.of("Retry-After", List.of(retryAfter)));
    }

    static String httpDate(FakeClock c, long secondsAhead) {
        return DateTimeFormatter.RFC_1123_DATE_TIME.format(
            Instant.ofEpochMilli(c.wallMillis() + secondsAhead * 1000).atOffset(ZoneOffset.UTC));
    }

    static Stream<Arguments> retries() {
        // name, url, answers (status, Retry-After; "date+N" = an HTTP date N s ahead), status returned,
        // requests made, waits in seconds (-1: a backoff between 0.375 and 0.625 s, -2: twice that)
        return Stream.of(
            Arguments.of("429 Retry-After seconds", TMDB, new Object[] {429, "2", 200, null}, 200, 2, new long[] {2}),
            Arguments.of("503 Retry-After date", TMDB, new Object[] {503, "date+3", 200, null}, 200, 2, new long[] {3}),
            Arguments.of("429 backoff twice", OMDB, new Object[] {429, null, 429, null, 200, null}, 200, 3, new long[] {-1, -2}),
            Arguments.of("3 attempts at most", TMDB, new Object[] {429, "1"}, 429, 3, new long[] {1, 1}),
            Arguments.of("iTunes 403 is a retry", ITUNES, new Object[] {403, "1", 200, null}, 200, 2, new long[] {1}),
            Arguments.of("TMDb 403 is not", TMDB, new Object[] {403, "1", 200, null}, 403, 1, new long[] {}),
            Arguments.of("500 is not", TMDB, new Object[] {500, "1", 200, null}, 500, 1, new long[] {}),
            Arguments.of("wait over the cap", TMDB, new Object[] {429, "11", 200, null}, 429, 1, new long[] {}),
            Arguments.of("wait past the timeout", TMDB, new Object[] {429, "6", 429, "6", 200, null}, 429, 2, new long[] {6}),
            Arguments.of("date in the past", TMDB, new Object[] {503, "date+-30", 200, null}, 200, 2, new long[] {}),
            Arguments.of("date far ahead", TMDB, new Object[] {503, "Fri, 31 Dec 9999 23:59:59 GMT", 200, null}, 503, 1, new long[] {}),
            Arguments.of("unreadable Retry-After", TMDB, new Object[] {503, "soon", 200, null}, 200, 2, new long[] {-1}));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("retries")
    void retriesHonourRetryAfterTheCapsAndTheTimeout(String name, String url, Object[] script, int status,
                                                     int requests, long[] waits) throws IOException {
        FakeClock clock = new FakeClock();
        List<Response> rs = new ArrayList<>();
        for (int i = 0; i < script.length; i += 2) {
            String ra = (String) script[i + 1];
            if (ra != null && ra.startsWith("date+")) ra = httpDate(clock, Long.parseLong(ra.substring(5)));
            rs.add(answer((Integer) script[i], ra));
        }
        Script inner = new Script(rs.toArray(new Response[0]));
        Politeness polite = Politeness.defaults().withoutRateLimit("api.themoviedb.org").withoutRateLimit("itunes.apple.com");
        Transport t = polite.wrap(inner, clock);
        assertEquals(status, get(t, url, Duration.ofSeconds(10)).status());
        assertEquals(requests, inner.calls);
        assertEquals(waits.length, clock.sleeps.size(), "waits " + clock.sleeps);
        for (int i = 0; i < waits.length; i++) {
            long got = clock.sleeps.get(i);
            if (waits[i] >= 0) {
                assertTrue(Math.abs(got - waits[i] * S) <= S, "wait " + i + ": " + got);
            } else {
                double base = -waits[i] * 0.5 * S;
                assertTrue(got >= base * 0.75 && got <= base * 1.25, "backoff " + i + ": " + got);
            }
        }
    }

    @Test
    void defaultRatesAreTheServicesOwn() throws IOException {
        // Each service's stated limit, each period a fiftieth longer; OMDb
        // states none.
        Service tmdb = Service.all().get(0), itunes = Service.all().get(2);
        assertEquals(List.of("TMDb", "OMDb", "iTunes"), Service.all().stream().map(Service::name).toList());
        assertEquals(List.of(40, 1_000L, 20, 60_000L), List.of(tmdb.rateRequests(), tmdb.ratePeriod().toMillis(),
                                                              itunes.rateRequests(), itunes.ratePeriod().toMillis()));
        assertTrue(!Service.all().get(1).limited());
        FakeClock clock = new FakeClock();
        Transport t = Politeness.defaults().wrap(new Script(answer(200, null)), clock);
        for (int i = 0; i < 40; i++) get(t, TMDB);
        for (int i = 0; i < 20; i++) get(t, ITUNES);
        for (int i = 0; i < 100; i++) get(t, OMDB);
        assertEquals(List.of(), clock.sleeps);
        get(t, TMDB);  // waits for the window of the first 40
        get(t, ITUNES);  // and this one for the minute of the first 20
        assertEquals(List.of(1_020_000_000L, 61_200_000_000L - 1_020_000_000L), clock.sleeps);
        for (int i = 0; i < 39; i++) get(t, TMDB);  // the rest of the second window
        assertEquals(2, clock.sleeps.size());
    }

    @Test
    void aWindowNeverHoldsMoreThanTheCount() throws IOException {
        // Requests arriving every 10 ms against 3 per 100 ms: every window
        // of 102 ms (the period and its margin) holds at most 3 of them.
        FakeClock clock = new FakeClock();
        List<Long> sent = new ArrayList<>();
        Fetch inner = url -> {
            sent.add(clock.now);
            return answer(200, null);
        };
        Transport t = Politeness.off().withRateLimit("www.omdbapi.com", 3, Duration.ofMillis(100))
                                .wrap(inner, clock);
        for (int i = 0; i < 30; i++) {
            get(t, OMDB);
            clock.now += 10_000_000L;
        }
        for (int i = 3; i < sent.size(); i++)
            assertTrue(sent.get(i) - sent.get(i - 3) >= 102_000_000L, "request " + i);
    }

    @Test
    void ratesAreOverridableAndHostsMatchWithoutCase() throws IOException {
        FakeClock clock = new FakeClock();
        Transport t = Politeness.defaults().withRateLimit("www.omdbapi.com", 2, Duration.ofSeconds(1))
                                .wrap(new Script(answer(200, null)), clock);
        get(t, OMDB);
        get(t, "https://WWW.OMDBAPI.COM/?i=tt2&apikey=k");
        get(t, OMDB);
        assertEquals(List.of(1_020_000_000L), clock.sleeps);
    }

    @Test
    void offIsTheTransportItselfWithoutATimeout() {
        Transport inner = new Script(answer(429, "1"));
        assertSame(inner, Politeness.off().wrap(inner));
    }

    @Test
    void transportFailuresAreNotRetried() {
        int[] calls = {0};
        Fetch failing = url -> {
            calls[0]++;
            throw new IOException("refused");
        };
        Transport t = Politeness.defaults().wrap(failing, new FakeClock());
        assertThrows(IOException.class, () -> get(t, OMDB, Duration.ofSeconds(10)));
        assertEquals(1, calls[0]);
    }

    @Test
    void callsWaitingForTheirTurnParkNoThread() throws Exception {
        // 2 requests per 200 ms and 8 calls started at once: they finish in
        // turn, later than one window, with no thread waiting on each.
        Politeness slow = Politeness.defaults().withRateLimit("api.themoviedb.org", 2, Duration.ofMillis(200));
        Response show = Response.of(200, Samples.read("tmdb_tv_details_1399.json"));
        try (LvMeta meta = LvMeta.builder().tmdbKey(Samples.KEY).transport(Transport.blocking(r -> show))
                                 .politeness(slow).build()) {
            long t0 = System.nanoTime();
            List<CompletableFuture<TvShow>> calls = new ArrayList<>();
            for (int i = 0; i < 8; i++) calls.add(meta.tvDetailAsync(1399));
            long threads = Thread.getAllStackTraces().keySet().stream()
                                 .filter(t -> t.getName().startsWith("lvmeta")).count();
            for (CompletableFuture<TvShow> c : calls) assertEquals(9, c.get().seasons().size());
            assertTrue(System.nanoTime() - t0 >= 3 * 200_000_000L, "8 calls at 2 per 200 ms take 3 windows");
            assertTrue(threads <= 1, threads + " threads of the binding");
        }
    }

    @Test
    void hostOfAUrl() {
        assertEquals("api.themoviedb.org", Politeness.host("https://api.themoviedb.org/3/x?y"));
        assertEquals("itunes.apple.com", Politeness.host("https://user@ITUNES.apple.com:443/search"));
        assertEquals("www.omdbapi.com", Politeness.host("https://www.omdbapi.com?i=1"));
    }
}
