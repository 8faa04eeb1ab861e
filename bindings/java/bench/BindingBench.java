// The binding's benchmark, in one warm JVM, side by side:
//  1. the same TMDb page of 20 items into the same records (Title, TitlePage)
//     by the binding (a call through a transport answering from memory),
//     by Jackson and by Gson parsing the answer themselves;
//  2. that call against the C client operation on the same page, timed in
//     this JVM round by round beside it, and the part of the call no glue
//     can avoid: making the records from the packed result;
//  3. 1,000 asynchronous calls through OkHttpTransport against a loopback
//     server answering after 50 ms, against the floor that OkHttp's
//     per-host limit sets, with the threads the binding adds.
//   java -Djava.library.path=... BindingBench <page file> <C figures file>
package com.tamrex.lvmeta;

import com.fasterxml.jackson.databind.DeserializationFeature;
import com.fasterxml.jackson.databind.ObjectMapper;
import com.google.gson.Gson;
import com.sun.net.httpserver.HttpServer;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Optional;
import java.util.OptionalInt;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.TimeUnit;
import okhttp3.ConnectionPool;
import okhttp3.Dispatcher;
import okhttp3.OkHttpClient;

public final class BindingBench {
    private static final String KEY = "bench-key";
    private static final int CALLS = 20_000, ASYNC_CALLS = 1_000, LATENCY_MS = 50, PER_HOST = 20;
    private static long sink;

    /** The C client operation on page, every field read, in this process (bench/c_client_bench_jni.c). */
    private static native double cClientNanos(byte[] page, int calls);

    // What Jackson and Gson read the answer into: the members the library maps.
    public static final class Item {
        public long id;
        public String title, name, original_title, original_name, overview, media_type, poster_path,
            backdrop_path, release_date, first_air_date;
        public double vote_average, popularity;
        public long vote_count;
    }

    public static final class Page {
        public int page, total_pages, total_results;
        public List<Item> results;
    }

    public static void main(String[] args) throws Exception {
        byte[] page = Files.readAllBytes(Path.of(args[0]));
        String pageText = new String(page, StandardCharsets.UTF_8);
        Map<String, Double> c = new HashMap<>();
        for (String line : Files.readAllLines(Path.of(args[1]))) {
            String[] kv = line.split(" ");
            c.put(kv[0], Double.parseDouble(kv[1]));
        }
        Response answer = Response.of(200, page, null);
        ObjectMapper jackson = new ObjectMapper().configure(DeserializationFeature.FAIL_ON_UNKNOWN_PROPERTIES, false);
        Gson gson = new Gson();
        // The best of each over the rounds after the first (which warms the
        // JIT up): the machine may be busy with other work.
        double binding = Double.MAX_VALUE, viaJackson = Double.MAX_VALUE, viaGson = Double.MAX_VALUE;
        double cClient = Double.MAX_VALUE, records = Double.MAX_VALUE;
        System.loadLibrary("lvmeta_c_client_bench");
        try (LvMeta meta = LvMeta.builder().tmdbKey(KEY).transport(Transport.blocking(r -> answer))
                                 .politeness(Politeness.off()).build()) {
            TitlePage ours = meta.searchMulti("bench", 1);
            TitlePage theirs = records(jackson.readValue(page, Page.class));
            if (ours.titles().size() != 20 || !ours.titles().equals(theirs.titles()))
                throw new AssertionError("the binding and Jackson read different records");
            if (!records(gson.fromJson(pageText, Page.class)).titles().equals(ours.titles()))
                throw new AssertionError("the binding and Gson read different records");
            // The packed result of the last call on this thread, still in
            // the room it lends the glue.
            byte[] packed = Answer.room().clone();
            if (!new Answer(packed, packed.length).titles.equals(ours.titles()))
                throw new AssertionError("the packed result is not the call's");
            for (int round = 0; round < 8; round++) {
                double b = time(CALLS / 4, () -> read(meta.searchMulti("bench", 1)));
                double j = time(CALLS / 4, () -> {
                    try {
                        read(records(jackson.readValue(page, Page.class)));
                    } catch (java.io.IOException e) {
                        throw new AssertionError(e);
                    }
                });
                double g = time(CALLS / 4, () -> read(records(gson.fromJson(
                    new String(page, StandardCharsets.UTF_8), Page.class))));
                double cc = cClientNanos(page, CALLS / 4);
                double rec = time(CALLS / 4, () -> {
                    Answer a = new Answer(packed, packed.length);
                    read(new TitlePage(a.titles, a.page, a.totalPages, a.totalResults, a.warnings));
                });
                if (round < 2) continue;
                records = Math.min(records, rec);
                cClient = Math.min(cClient, cc);
                binding = Math.min(binding, b);
                viaJackson = Math.min(viaJackson, j);
                viaGson = Math.min(viaGson, g);
            }
        }
        double cAlone = c.get("c_client_ns");
        System.out.printf("TMDb search page, 20 items, %.0f bytes, into Title records, per call:%n", c.get("page_bytes"));
        System.out.printf("  binding, in-memory transport  %7.1f us   %.2fx Jackson's time%n", binding / 1000,
                          binding / viaJackson);
        System.out.printf("  Jackson (databind + mapping)  %7.1f us%n", viaJackson / 1000);
        System.out.printf("  Gson (fromJson + mapping)     %7.1f us   binding %.2fx Gson's time%n", viaGson / 1000,
                          binding / viaGson);
        System.out.printf("  C client operation + reads    %7.1f us   binding %.2fx (same JVM, same rounds)%n",
                          cClient / 1000, binding / cClient);
        System.out.printf("  (the C operation alone, in a process of its own: %.1f us)%n", cAlone / 1000);
        System.out.printf("  records from the packed result %6.1f us   C client + records %.2fx the C client%n",
                          records / 1000, (cClient + records) / cClient);
        System.out.printf("binding_vs_jackson %.2f%nbinding_vs_gson %.2f%nbinding_vs_c_client %.2f%n"
                          + "records_floor_vs_c_client %.2f%n",
                          binding / viaJackson, binding / viaGson, binding / cClient, (cClient + records) / cClient);
        asyncThroughOkHttp(page);
        if (sink == 42) System.out.println();
    }

    /** What the library makes of an item, done by hand. */
    private static TitlePage records(Page p) {
        List<Title> titles = new ArrayList<>(p.results.size());
        for (Item i : p.results) {
            boolean film = i.title != null;
            String date = film ? i.release_date : i.first_air_date;
            OptionalInt year = date != null && date.length() >= 4 ? OptionalInt.of(Integer.parseInt(date.substring(0, 4)))
                : OptionalInt.empty();
            titles.add(new Title("TMDB", Long.toString(i.id), Optional.empty(), film ? i.title : i.name,
                                 text(film ? i.original_title : i.original_name), text(i.overview),
                                 text(i.media_type), text(i.poster_path), text(i.backdrop_path), Optional.empty(),
                                 year, i.vote_count > 0 ? OptionalInt.of((int) Math.round(i.vote_average * 100))
                                     : OptionalInt.empty(),
                                 OptionalInt.of((int) Math.round(i.popularity * 10))));
        }
        return new TitlePage(titles, p.page, p.total_pages, p.total_results, List.of());
    }

    private static Optional<String> text(String s) {
        return s == null || s.isEmpty() ? Optional.empty() : Optional.of(s);
    }

    /** 1,000 calls at once through OkHttp's dispatcher; no thread of ours waits for one. */
    private static void asyncThroughOkHttp(byte[] page) throws Exception {
        // Without TCP_NODELAY the JDK's server sends headers and body in two
        // segments and the second waits for a delayed ACK (40 ms here).
        System.setProperty("sun.net.httpserver.nodelay", "true");
        ExecutorService serverThreads = Executors.newFixedThreadPool(2 * PER_HOST);
        HttpServer server = HttpServer.create(new InetSocketAddress(InetAddress.getLoopbackAddress(), 0), 0);
        server.setExecutor(serverThreads);
        server.createContext("/", ex -> {
            try (ex) {
                Thread.sleep(LATENCY_MS);
                ex.sendResponseHeaders(200, page.length);
                try (OutputStream out = ex.getResponseBody()) {
                    out.write(page);
                }
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        });
        server.start();
        Dispatcher dispatcher = new Dispatcher();
        dispatcher.setMaxRequests(PER_HOST);
        dispatcher.setMaxRequestsPerHost(PER_HOST);
        // The app's client, sized for the per-host limit: as many pooled
        // connections as requests at once, so that none is made twice.
        OkHttpClient ok = new OkHttpClient.Builder().dispatcher(dispatcher)
                                                    .connectionPool(new ConnectionPool(PER_HOST, 5, TimeUnit.MINUTES))
                                                    .build();
        HttpSettings settings = HttpSettings.defaults()
            .withOverride("https://api.themoviedb.org", "http://127.0.0.1:" + server.getAddress().getPort())
            .withTotalTimeout(Duration.ofSeconds(60));
        try (LvMeta meta = LvMeta.builder().tmdbKey(KEY).transport(OkHttpTransport.create(ok, settings))
                                 .politeness(Politeness.off()).timeout(Duration.ofSeconds(60)).build()) {
            for (int round = 0; round < 2; round++) {
                long t0 = System.nanoTime();
                List<CompletableFuture<TitlePage>> calls = new ArrayList<>(ASYNC_CALLS);
                for (int i = 0; i < ASYNC_CALLS; i++) calls.add(meta.searchMultiAsync("bench", 1));
                int ours = threadsNamed("lvmeta");
                for (CompletableFuture<TitlePage> f : calls) sink += f.get().titles().size();
                double seconds = (System.nanoTime() - t0) / 1e9;
                double floor = ASYNC_CALLS / (double) PER_HOST * LATENCY_MS / 1000.0;
                if (round == 1)
                    System.out.printf("%d async calls through OkHttpTransport, %d ms latency, maxRequestsPerHost %d:%n"
                                      + "  %.2f s, floor %.2f s: %.2fx the floor; threads of the binding %d%n"
                                      + "okhttp_vs_floor %.2f%nbinding_threads %d%n",
                                      ASYNC_CALLS, LATENCY_MS, PER_HOST, seconds, floor, seconds / floor, ours,
                                      seconds / floor, ours);
            }
        } finally {
            server.stop(0);
            serverThreads.shutdownNow();
            ok.dispatcher().executorService().shutdown();
            ok.connectionPool().evictAll();
        }
    }

    private static int threadsNamed(String prefix) {
        int n = 0;
        for (Thread t : Thread.getAllStackTraces().keySet())
            if (t.getName().startsWith(prefix)) n++;
        return n;
    }

    private static void read(TitlePage p) {
        for (Title t : p.titles())
            sink += t.title().length() + t.id().length() + t.overview().map(String::length).orElse(0)
                    + t.year().orElse(0) + t.ratingPermille().orElse(0);
    }

    private static double time(int n, Runnable r) {
        long t0 = System.nanoTime();
        for (int i = 0; i < n; i++) r.run();
        return (System.nanoTime() - t0) / (double) n;
    }
}
