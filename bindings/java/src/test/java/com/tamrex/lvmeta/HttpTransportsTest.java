package com.tamrex.lvmeta;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.net.ServerSocket;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.time.ZoneOffset;
import java.time.ZonedDateTime;
import java.time.format.DateTimeFormatter;
import java.util.List;
import java.util.Map;
import java.util.function.Function;
import java.util.stream.Stream;
import okhttp3.Cache;
import okhttp3.OkHttpClient;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** Both HTTP transports against a loopback server standing in for the services. */
class HttpTransportsTest {
    private static Loopback server;
    private static final OkHttpClient OKHTTP = new OkHttpClient();

    @BeforeAll
    static void start() throws IOException {
        server = new Loopback();
        for (Samples.Case c : Samples.ALL) server.answer(c.url(), 200, Samples.read(c.file()));
    }

    @AfterAll
    static void stop() {
        server.close();
        OKHTTP.dispatcher().executorService().shutdown();
        OKHTTP.connectionPool().evictAll();
    }

    static final Map<String, Function<HttpSettings, Transport>> TRANSPORTS = Map.of(
        "HttpClient", HttpClientTransport::create,
        "OkHttp", s -> OkHttpTransport.create(OKHTTP, s));

    static Stream<Arguments> transports() {
        return TRANSPORTS.keySet().stream().sorted().map(Arguments::of);
    }

    static Stream<Arguments> everyOperation() {
        return transports().flatMap(t -> Samples.ALL.stream().map(c -> Arguments.of(t.get()[0], c)));
    }

    private static LvMeta client(Transport t) {
        return LvMeta.builder().tmdbKey(Samples.KEY).omdbKey(Samples.KEY).transport(t)
                     .politeness(Politeness.off()).build();
    }

    @ParameterizedTest(name = "{0} {1}")
    @MethodSource("everyOperation")
    void everyOperationOverHttp(String transport, Samples.Case c) {
        try (LvMeta meta = client(TRANSPORTS.get(transport).apply(server.settings()))) {
            c.check().accept(c.call().apply(meta));
        }
    }

    // A call cancelled while its answer is on its way: the transport's own
    // exchange is dropped, and the future says cancelled at once.
    @ParameterizedTest(name = "{0}")
    @MethodSource("transports")
    void cancellingACallDropsTheExchange(String transport) throws Exception {
        String url = Samples.tmdb("/tv/4242");
        server.answer(url, new Loopback.Answer(200, Samples.read("tmdb_tv_details_1399.json"), Map.of(), 3_000));
        OkHttpClient own = new OkHttpClient();
        Transport t = transport.equals("OkHttp") ? OkHttpTransport.create(own, server.settings())
            : TRANSPORTS.get(transport).apply(server.settings());
        try (LvMeta meta = client(t)) {
            int before = server.requests.get();
            java.util.concurrent.CompletableFuture<TvShow> show = meta.tvDetailAsync(4242);
            for (int i = 0; i < 500 && server.requests.get() == before; i++) Thread.sleep(10);
            long t0 = System.nanoTime();
            assertTrue(show.cancel(true));
            assertTrue(show.isCancelled());
            if (transport.equals("OkHttp")) {
                for (int i = 0; i < 200 && own.dispatcher().runningCallsCount() > 0; i++) Thread.sleep(10);
                assertEquals(0, own.dispatcher().runningCallsCount(), "the OkHttp call is cancelled");
            }
            assertTrue(System.nanoTime() - t0 < 2_000_000_000L, "no wait for the answer");
        } finally {
            own.dispatcher().executorService().shutdown();
            own.connectionPool().evictAll();
        }
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("transports")
    void statusesReachTheLibraryAndTheUserAgentIsSent(String transport) {
        String url = Samples.tmdb("/tv/401");
        server.answer(url, 401, Samples.read("tmdb_error_401_invalid_api_key.json"));
        try (LvMeta meta = client(TRANSPORTS.get(transport).apply(server.settings().withUserAgent("probe/1")))) {
            KeyException e = assertThrows(KeyException.class, () -> meta.tvDetail(401));
            assertEquals(KeyException.REJECTED, e.code());
            assertEquals("probe/1", server.lastHeaders.getFirst("User-Agent"));
        }
    }

    static Stream<Arguments> transportFailures() {
        return transports().flatMap(t -> Stream.of(
            Arguments.of(t.get()[0], "refused", (Function<HttpSettings, HttpSettings>) s -> refusedSettings()),
            Arguments.of(t.get()[0], "body cap", (Function<HttpSettings, HttpSettings>) s -> s.withMaxBodyBytes(100)),
            Arguments.of(t.get()[0], "timeout", (Function<HttpSettings, HttpSettings>) s ->
                s.withTotalTimeout(Duration.ofMillis(200)))));
    }

    @ParameterizedTest(name = "{0} {1}")
    @MethodSource("transportFailures")
    void transportFailuresNeverShowTheKey(String transport, String name, Function<HttpSettings, HttpSettings> adjust) {
        String url = Samples.tmdb("/tv/77");
        server.answer(url, new Loopback.Answer(200, Samples.read("tmdb_tv_details_1399.json"), Map.of(), 1000));
        try (LvMeta meta = client(TRANSPORTS.get(transport).apply(adjust.apply(server.settings())))) {
            TransportException e = assertThrows(TransportException.class, () -> meta.tvDetail(77));
            assertEquals(TransportException.TRANSPORT, e.code());
            assertTrue(e.getMessage().startsWith("cannot reach TMDb: "), e.getMessage());
            assertFalse(e.getMessage().contains(Samples.KEY), e.getMessage());
        }
    }

    @Test
    void okHttpCacheAnswersTheSecondCallWithoutARequest(@TempDir Path dir) throws IOException {
        String url = Samples.tmdb("/tv/1400");
        server.answer(url, new Loopback.Answer(200, Samples.read("tmdb_tv_details_1399.json"),
                                               Map.of("Cache-Control", "max-age=3600"), 0));
        Cache cache = new Cache(Files.createDirectories(dir.resolve("http")).toFile(), 1 << 20);
        OkHttpClient cached = OKHTTP.newBuilder().cache(cache).build();
        try (LvMeta meta = client(OkHttpTransport.create(cached, server.settings()))) {
            int before = server.requests.get();
            assertEquals(9, meta.tvDetail(1400).seasons().size());
            assertEquals(9, meta.tvDetail(1400).seasons().size());
            assertEquals(before + 1, server.requests.get());
            assertEquals(1, cache.hitCount());
        } finally {
            cache.close();
        }
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("transports")
    void retryAfterReachesThePolitenessThroughEachTransport(String transport) {
        // A 429 asking for 1 s, then a 503 asking to wait until an HTTP date
        // (whole seconds) 3 s after the start, then the answer: three
        // requests and at least about two seconds.
        int id = transport.equals("OkHttp") ? 4291 : 4292;
        String url = Samples.tmdb("/tv/" + id);
        String date = DateTimeFormatter.RFC_1123_DATE_TIME.format(ZonedDateTime.now(ZoneOffset.UTC).plusSeconds(3));
        server.answer(url, 200, Samples.read("tmdb_tv_details_1399.json"));
        server.answerFirst(url, new Loopback.Answer(429, "{}", Map.of("Retry-After", "1"), 0),
                           new Loopback.Answer(503, "", Map.of("retry-after", date), 0));
        int before = server.requests.get();
        long start = System.nanoTime();
        try (LvMeta meta = LvMeta.builder().tmdbKey(Samples.KEY)
                                 .transport(TRANSPORTS.get(transport).apply(server.settings())).build()) {
            assertEquals(9, meta.tvDetail(id).seasons().size());
        }
        long millis = (System.nanoTime() - start) / 1_000_000;
        assertEquals(before + 3, server.requests.get());
        assertTrue(millis >= 1800, "waited " + millis + " ms");
    }

    @Test
    void politenessIsOnByDefault() {
        // A 503 then a good answer: with the default manners the client
        // retries after the Retry-After (0 s here) and succeeds.
        int[] calls = {0};
        Fetch flaky = u -> calls[0]++ == 0
            ? Response.of(503, "".getBytes(), Map.of("Retry-After", List.of("0")))
            : Response.of(200, Samples.read("tmdb_tv_details_1399.json"));
        try (LvMeta meta = LvMeta.builder().tmdbKey(Samples.KEY).transport(flaky).build()) {
            assertEquals(9, meta.tvDetail(503).seasons().size());
        }
        assertEquals(2, calls[0]);
    }

    private static HttpSettings refusedSettings() {
        int port;
        try (ServerSocket s = new ServerSocket(0)) {
            port = s.getLocalPort();
        } catch (IOException e) {
            throw new IllegalStateException(e);
        }
        return HttpSettings.defaults().withOverride("https://api.themoviedb.org", "http://127.0.0.1:" + port);
    }
}
