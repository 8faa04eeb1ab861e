package com.tamrex.lvmeta;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicReference;
import java.util.function.Supplier;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Calls whose answers come later, from another thread or never: futures,
 * cancellation, closing with calls in flight, late and repeated answers,
 * interrupts; the native calls and global references of each end with it.
 */
class AsyncTest {
    private static final String SHOW = Samples.read("tmdb_tv_details_1399.json");

    /** A transport that keeps every request with its future, to answer when the test says. */
    static final class Held implements Transport {
        final BlockingQueue<CompletableFuture<Response>> pending = new LinkedBlockingQueue<>();
        final List<Request> requests = new ArrayList<>();

        @Override
        public synchronized CompletableFuture<Response> send(Request request) {
            requests.add(request);
            CompletableFuture<Response> f = new CompletableFuture<>();
            pending.add(f);
            return f;
        }

        CompletableFuture<Response> next() throws InterruptedException {
            CompletableFuture<Response> f = pending.poll(10, TimeUnit.SECONDS);
            assertTrue(f != null, "no request reached the transport");
            return f;
        }
    }

    private int calls, refs, clients;

    @BeforeEach
    void counts() {
        calls = Native.liveCalls();
        refs = Native.globalRefs();
        clients = Native.liveClients();
    }

    @AfterEach
    void nothingNativeIsLeft() {
        assertEquals(calls, Native.liveCalls(), "native calls in flight");
        assertEquals(refs, Native.globalRefs(), "JNI global references");
        assertEquals(clients, Native.liveClients(), "native clients");
    }

    private static LvMeta client(Transport t, Duration timeout) {
        return LvMeta.builder().tmdbKey(Samples.KEY).transport(t).politeness(Politeness.off()).timeout(timeout).build();
    }

    @Test
    void anAnswerFromAnotherThreadCompletesTheFuture() throws Exception {
        Held held = new Held();
        try (LvMeta meta = client(held, Duration.ofSeconds(10))) {
            CompletableFuture<TvShow> show = meta.tvDetailAsync(1399);
            assertFalse(show.isDone(), "no thread waits: the call is in flight");
            CompletableFuture<Response> request = held.next();
            Thread answering = new Thread(() -> request.complete(Response.of(200, SHOW)));
            answering.start();
            assertEquals(9, show.get(10, TimeUnit.SECONDS).seasons().size());
            answering.join();
            assertTrue(held.requests.get(0).url().startsWith("https://api.themoviedb.org/3/tv/1399?"));
            assertEquals(Duration.ofSeconds(10), held.requests.get(0).timeout());
            assertEquals("TMDb", held.requests.get(0).service().orElseThrow().name());
        }
    }

    @Test
    void aReadTokenTravelsAsAHeaderNeverInTheUrl() throws Exception {
        Held held = new Held();
        try (LvMeta meta = LvMeta.builder().tmdbToken("read-token-xyz").transport(held).build()) {
            CompletableFuture<TvShow> show = meta.tvDetailAsync(1399);
            held.next().complete(Response.of(200, SHOW));
            show.get(10, TimeUnit.SECONDS);
            Request r = held.requests.get(0);
            assertEquals("Bearer read-token-xyz", r.header("authorization").orElseThrow());
            assertFalse(r.url().contains("read-token-xyz"), r.url());
            assertFalse(r.url().contains("api_key"), r.url());
        }
    }

    @Test
    void cancellingTheFutureCancelsTheTransportsCall() throws Exception {
        Held held = new Held();
        try (LvMeta meta = client(held, Duration.ofSeconds(10))) {
            CompletableFuture<TvShow> show = meta.tvDetailAsync(1399);
            CompletableFuture<Response> request = held.next();
            assertTrue(show.cancel(true));
            assertTrue(request.isCancelled(), "the transport's call is cancelled too");
            assertThrows(java.util.concurrent.CancellationException.class, show::join);
            // An answer after the cancellation changes nothing.
            request.complete(Response.of(200, SHOW));
            assertTrue(show.isCancelled());
            // and the client goes on
            CompletableFuture<TvShow> again = meta.tvDetailAsync(1399);
            held.next().complete(Response.of(200, SHOW));
            assertEquals(9, again.get(10, TimeUnit.SECONDS).seasons().size());
        }
    }

    @Test
    void closingWithCallsInFlightEndsThemAll() throws Exception {
        Held held = new Held();
        LvMeta meta = client(held, Duration.ofSeconds(30));
        List<CompletableFuture<TitlePage>> inFlight = new ArrayList<>();
        for (int i = 1; i <= 10; i++) inFlight.add(meta.searchMultiAsync("q" + i, 1));
        List<CompletableFuture<Response>> requests = new ArrayList<>();
        for (int i = 0; i < 10; i++) requests.add(held.next());
        meta.close();
        for (CompletableFuture<TitlePage> f : inFlight) {
            ExecutionException e = assertThrows(ExecutionException.class, () -> f.get(10, TimeUnit.SECONDS));
            assertInstanceOf(TransportException.class, e.getCause());
            assertTrue(e.getCause().getMessage().contains("client closed"), e.getCause().getMessage());
        }
        for (CompletableFuture<Response> r : requests) assertTrue(r.isCancelled());
        assertThrows(IllegalStateException.class, () -> meta.searchMulti("late", 1));
        meta.close();  // twice is fine
    }

    @Test
    void lateAndRepeatedAnswersAreIgnored() throws Exception {
        // Answered after the timeout ended the request: ignored.
        Held held = new Held();
        try (LvMeta meta = client(held, Duration.ofMillis(50))) {
            TransportException e = assertThrows(TransportException.class, () -> meta.tvDetail(1399));
            assertTrue(e.getMessage().contains("no answer within 50 ms"), e.getMessage());
            held.next().complete(Response.of(200, SHOW));
        }
        // Two answers racing from two threads: exactly one is taken.
        for (int round = 0; round < 50; round++) {
            Held racing = new Held();
            try (LvMeta meta = client(racing, Duration.ofSeconds(10))) {
                CompletableFuture<TvShow> show = meta.tvDetailAsync(1399);
                CompletableFuture<Response> request = racing.next();
                CountDownLatch go = new CountDownLatch(1);
                Thread[] answer = new Thread[2];
                for (int i = 0; i < 2; i++) {
                    Response r = i == 0 ? Response.of(200, SHOW) : Response.of(500, "{}");
                    answer[i] = new Thread(() -> {
                        try {
                            go.await();
                        } catch (InterruptedException ignored) {
                            return;
                        }
                        request.complete(r);
                    });
                    answer[i].start();
                }
                go.countDown();
                for (Thread t : answer) t.join();
                try {
                    assertEquals(9, show.get(10, TimeUnit.SECONDS).seasons().size());
                } catch (ExecutionException failed) {
                    assertInstanceOf(ServiceException.class, failed.getCause());
                }
            }
        }
    }

    @Test
    void anInterruptEndsABlockingCallAndCancelsItsRequest() throws Exception {
        Held held = new Held();
        try (LvMeta meta = client(held, Duration.ofSeconds(30))) {
            AtomicReference<Throwable> thrown = new AtomicReference<>();
            AtomicReference<Boolean> stillInterrupted = new AtomicReference<>();
            Thread caller = new Thread(() -> {
                try {
                    meta.tvDetail(1399);
                } catch (Throwable t) {
                    thrown.set(t);
                }
                stillInterrupted.set(Thread.currentThread().isInterrupted());
            });
            caller.start();
            CompletableFuture<Response> request = held.next();
            caller.interrupt();
            caller.join(10_000);
            assertFalse(caller.isAlive());
            assertInstanceOf(TransportException.class, thrown.get());
            assertTrue(thrown.get().getMessage().contains("interrupted"), thrown.get().getMessage());
            assertTrue(stillInterrupted.get(), "the interrupt status is kept");
            assertTrue(request.isCancelled());
        }
    }

    @Test
    void anIdentificationWhoseRequestIsNeverAnsweredEndsAtTheTimeout() {
        Transport never = r -> new CompletableFuture<>();
        try (LvMeta meta = client(never, Duration.ofMillis(100))) {
            long t0 = System.nanoTime();
            assertThrows(TransportException.class, () -> meta.identify("Heat.1995.mkv"));
            assertTrue(System.nanoTime() - t0 < 10_000_000_000L, "ended at the timeout");
        }
    }

    @Test
    void aShowOfSeveralRequestsRunsAsOneCall() throws Exception {
        // The details, then the seasons appended: the second request starts
        // from the first one's answer, on the thread that delivered it.
        Held held = new Held();
        String show = "{\"id\":7,\"name\":\"Show\",\"seasons\":[{\"season_number\":1},{\"season_number\":2}]}";
        String seasons = "{\"id\":7,\"season/1\":{\"season_number\":1,\"episodes\":[{\"episode_number\":1}]},"
            + "\"season/2\":{\"season_number\":2,\"episodes\":[{\"episode_number\":1},{\"episode_number\":2}]}}";
        try (LvMeta meta = client(held, Duration.ofSeconds(10))) {
            CompletableFuture<Details> d = meta.tvAsync(7, DetailsOptions.defaults().withEpisodes());
            held.next().complete(Response.of(200, show));
            Thread later = new Thread(() -> {
                try {
                    held.next().complete(Response.of(200, seasons));
                } catch (InterruptedException ignored) {
                    // the test fails on its own
                }
            });
            later.start();
            assertEquals(3, d.get(10, TimeUnit.SECONDS).episodes().size());
            later.join();
            assertEquals(2, held.requests.size());
        }
    }

    @Test
    void headersOfTheAnswerReachTheLibrary() throws Exception {
        // A 429 whose Retry-After the library reads, through a transport's headers.
        Fetch limited = url -> Response.of(429, "{}".getBytes(), Map.of("Retry-After", List.of("7")));
        try (LvMeta meta = client(limited, Duration.ofSeconds(10))) {
            RateLimitedException e = assertThrows(RateLimitedException.class, () -> meta.tvDetail(1399));
            assertEquals(java.util.Optional.of("7"), e.retryAfter());
        }
    }

    static Stream<Arguments> refused() {
        return Stream.of(
            Arguments.of("empty term", (Supplier<Object>) () -> ItunesSearch.of("")),
            Arguments.of("null term", (Supplier<Object>) () -> ItunesSearch.of(null)),
            Arguments.of("limit 0", (Supplier<Object>) () -> ItunesSearch.of("x").limit(0)),
            Arguments.of("media with a space", (Supplier<Object>) () -> ItunesSearch.of("x").media("pod cast")),
            Arguments.of("country of 3 letters", (Supplier<Object>) () -> ItunesSearch.of("x").country("USA")),
            Arguments.of("no languages", (Supplier<Object>) () -> DetailsOptions.defaults().languages()),
            Arguments.of("9 languages", (Supplier<Object>) () -> DetailsOptions.defaults()
                .languages("en", "fr", "de", "it", "es", "pt", "nl", "sv", "da")),
            Arguments.of("a tag with _", (Supplier<Object>) () -> DetailsOptions.defaults().languages("fr_FR")),
            Arguments.of("an empty tag", (Supplier<Object>) () -> LvMeta.builder().language("fr-FR,,en")),
            Arguments.of("negative timeout", (Supplier<Object>) () -> LvMeta.builder().timeout(Duration.ofSeconds(-1))),
            Arguments.of("empty key", (Supplier<Object>) () -> LvMeta.builder().tmdbKey("")));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("refused")
    void optionObjectsRefuseBadValuesAtOnce(String name, Supplier<Object> build) {
        InvalidArgumentException e = assertThrows(InvalidArgumentException.class, build::get);
        assertTrue(e.getMessage().startsWith("invalid argument: "), e.getMessage());
    }

    @Test
    void optionObjectsGoIntoTheRequest() {
        String url = Samples.ITUNES + "/search?term=gruber&media=movie&limit=5&country=GB";
        FakeRoutes.set(url, 200, Samples.read("itunes_search_podcast_gruber.json"));
        try (LvMeta meta = LvMeta.builder().fakeRoutes().build()) {
            meta.itunesSearch(ItunesSearch.of("gruber").media("movie").limit(5).country("GB"));
            assertEquals(1, FakeRoutes.calls(url));
        }
    }
}
