package com.tamrex.lvmeta;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.Callable;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import okhttp3.OkHttpClient;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;

/**
 * Eight threads at once: every call must return its own results, whatever
 * the other threads' calls store in the library meanwhile.
 */
class ThreadsTest {
    private static final int THREADS = 8;
    private final ExecutorService pool = Executors.newFixedThreadPool(THREADS);

    @AfterEach
    void stop() {
        pool.shutdownNow();
    }

    /** An answer that tells which query it is for: its row count and names depend on n. */
    static String pageFor(int n) {
        StringBuilder b = new StringBuilder("{\"page\":1,\"total_pages\":" + n + ",\"total_results\":" + (n + 1)
                                            + ",\"results\":[");
        for (int i = 0; i <= n % 5; i++)
            b.append(i == 0 ? "" : ",").append("{\"id\":").append(n * 10 + i)
             .append(",\"media_type\":\"tv\",\"name\":\"show ").append(n).append('.').append(i).append("\"}");
        return b.append("]}").toString();
    }

    static String urlFor(int n) {
        return Samples.tmdb("/search/multi?query=q" + n + "&page=1&include_adult=false");
    }

    static void checkPage(int n, TitlePage p) {
        assertEquals(n, p.totalPages());
        assertEquals(n + 1, p.totalResults());
        assertEquals(n % 5 + 1, p.titles().size());
        for (int i = 0; i < p.titles().size(); i++)
            assertEquals("show " + n + "." + i, p.titles().get(i).title());
    }

    /** Runs body(thread, iteration) on every thread and fails with the first failure. */
    private void onEightThreads(int iterations, Body body) throws Exception {
        CountDownLatch start = new CountDownLatch(1);
        List<Future<Void>> done = new ArrayList<>();
        for (int t = 0; t < THREADS; t++) {
            int thread = t;
            done.add(pool.submit((Callable<Void>) () -> {
                start.await();
                for (int i = 0; i < iterations; i++) body.run(thread, i);
                return null;
            }));
        }
        start.countDown();
        for (Future<Void> f : done) f.get(120, TimeUnit.SECONDS);
    }

    interface Body {
        void run(int thread, int iteration) throws Exception;
    }

    @Test
    void fakeRoutesFromEightThreads() throws Exception {
        FakeRoutes.reset();
        for (int n = 0; n < 40; n++) FakeRoutes.set(urlFor(n), 200, pageFor(n));
        try (LvMeta meta = LvMeta.builder().tmdbKey(Samples.KEY).fakeRoutes().build()) {
            onEightThreads(500, (t, i) -> {
                int n = (t * 5 + i) % 40;
                checkPage(n, meta.searchMulti("q" + n, 1));
            });
        }
        assertEquals(THREADS * 500, FakeRoutes.calls(null));
    }

    /** Answers from memory like a server would, after a short wait. */
    static Response serve(String url) throws IOException {
        for (int n = 0; n < 40; n++)
            if (url.equals(urlFor(n))) return Response.of(200, pageFor(n));
        throw new IOException("unexpected URL");
    }

    @Test
    void javaTransportFromEightThreadsWithTwoClients() throws Exception {
        Fetch slow = url -> {
            try {
                Thread.sleep(1);
            } catch (InterruptedException e) {
                throw new IOException(e);
            }
            return serve(url);
        };
        // The decorator in the path, without the TMDb rate (400 calls would take 10 s).
        Politeness unlimited = Politeness.defaults().withoutRateLimit("api.themoviedb.org");
        try (LvMeta a = LvMeta.builder().tmdbKey(Samples.KEY).transport(slow).politeness(unlimited).build();
             LvMeta b = LvMeta.builder().tmdbKey(Samples.KEY).transport((Fetch) ThreadsTest::serve)
                              .politeness(Politeness.off()).build()) {
            onEightThreads(100, (t, i) -> {
                int n = (t * 7 + i) % 40;
                checkPage(n, (t % 2 == 0 ? a : b).searchMulti("q" + n, 1));
            });
        }
    }

    @Test
    void oneThreadsNetworkWaitDoesNotBlockAnother() throws Exception {
        CountDownLatch entered = new CountDownLatch(1), release = new CountDownLatch(1);
        Fetch blocking = url -> {
            if (url.equals(urlFor(1))) {
                entered.countDown();
                try {
                    release.await(30, TimeUnit.SECONDS);
                } catch (InterruptedException e) {
                    throw new IOException(e);
                }
            }
            return serve(url);
        };
        try (LvMeta meta = LvMeta.builder().tmdbKey(Samples.KEY).transport(blocking)
                                 .politeness(Politeness.off()).build()) {
            Future<TitlePage> slow = pool.submit(() -> meta.searchMulti("q1", 1));
            assertTrue(entered.await(30, TimeUnit.SECONDS));
            // While that request hangs, other calls go through.
            for (int n = 2; n < 10; n++) checkPage(n, meta.searchMulti("q" + n, 1));
            release.countDown();
            checkPage(1, slow.get(30, TimeUnit.SECONDS));
        }
    }

    @Test
    void bothHttpTransportsFromEightThreads() throws Exception {
        OkHttpClient ok = new OkHttpClient();
        try (Loopback server = new Loopback()) {
            for (int n = 0; n < 40; n++) server.answer(urlFor(n), 200, pageFor(n));
            HttpSettings s = server.settings().withTotalTimeout(Duration.ofSeconds(30));
            try (LvMeta viaJdk = LvMeta.builder().tmdbKey(Samples.KEY).transport(HttpClientTransport.create(s))
                                       .politeness(Politeness.off()).build();
                 LvMeta viaOk = LvMeta.builder().tmdbKey(Samples.KEY).transport(OkHttpTransport.create(ok, s))
                                      .politeness(Politeness.off()).build()) {
                onEightThreads(50, (t, i) -> {
                    int n = (t * 3 + i) % 40;
                    checkPage(n, (i % 2 == 0 ? viaJdk : viaOk).searchMulti("q" + n, 1));
                });
            }
            assertEquals(THREADS * 50, server.requests.get());
        } finally {
            ok.dispatcher().executorService().shutdown();
            ok.connectionPool().evictAll();
        }
    }
}
