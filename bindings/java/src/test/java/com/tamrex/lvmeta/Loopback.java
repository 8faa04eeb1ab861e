package com.tamrex.lvmeta;

import com.sun.net.httpserver.Headers;
import com.sun.net.httpserver.HttpExchange;
import com.sun.net.httpserver.HttpServer;
import java.io.IOException;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.charset.StandardCharsets;
import java.util.Deque;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.ConcurrentLinkedDeque;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * A loopback HTTP server standing in for the three services. It serves
 * answers registered under the URL the library builds: a transport sends
 * https://api.themoviedb.org/3/... to http://127.0.0.1:port/tmdb/3/... (and
 * /omdb, /itunes likewise) through its base URL overrides.
 */
final class Loopback implements AutoCloseable {
    record Answer(int status, String body, Map<String, String> headers, long delayMillis) {}

    private static final String[][] BASES = {
        {"https://api.themoviedb.org", "/tmdb"}, {"https://www.omdbapi.com", "/omdb"},
        {"https://itunes.apple.com", "/itunes"},
    };

    private final HttpServer server;
    private final ExecutorService pool = Executors.newFixedThreadPool(8);
    private final Map<String, Answer> answers = new ConcurrentHashMap<>();
    private final Map<String, Deque<Answer>> firstAnswers = new ConcurrentHashMap<>();
    final AtomicInteger requests = new AtomicInteger();
    volatile Headers lastHeaders;

    Loopback() throws IOException {
        server = HttpServer.create(new InetSocketAddress(InetAddress.getLoopbackAddress(), 0), 0);
        server.setExecutor(pool);
        server.createContext("/", this::handle);
        server.start();
    }

    String base() {
        return "http://127.0.0.1:" + server.getAddress().getPort();
    }

    /** Settings whose overrides send the services' URLs here. */
    HttpSettings settings() {
        HttpSettings s = HttpSettings.defaults();
        for (String[] b : BASES) s = s.withOverride(b[0], base() + b[1]);
        return s;
    }

    void answer(String url, int status, String body) {
        answers.put(url, new Answer(status, body, Map.of(), 0));
    }

    void answer(String url, Answer a) {
        answers.put(url, a);
    }

    /** Serves {@code first} once, in order, before the answer registered for the URL. */
    void answerFirst(String url, Answer... first) {
        firstAnswers.put(url, new ConcurrentLinkedDeque<>(List.of(first)));
    }

    private void handle(HttpExchange ex) throws IOException {
        try (ex) {
            requests.incrementAndGet();
            lastHeaders = ex.getRequestHeaders();
            String path = ex.getRequestURI().getRawPath();
            String query = ex.getRequestURI().getRawQuery();
            String url = null;
            for (String[] b : BASES)
                if (path.startsWith(b[1] + "/")) url = b[0] + path.substring(b[1].length());
            if (url != null && query != null) url += "?" + query;
            Deque<Answer> pending = url == null ? null : firstAnswers.get(url);
            Answer a = pending == null ? null : pending.poll();
            if (a == null && url != null) a = answers.get(url);
            if (a == null) a = new Answer(404, "{\"status_message\":\"no such route\"}", Map.of(), 0);
            if (a.delayMillis() > 0) {
                try {
                    Thread.sleep(a.delayMillis());
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
            }
            a.headers().forEach((k, v) -> ex.getResponseHeaders().put(k, List.of(v)));
            byte[] body = a.body().getBytes(StandardCharsets.UTF_8);
            ex.sendResponseHeaders(a.status(), body.length == 0 ? -1 : body.length);
            if (body.length > 0) {
                try (OutputStream out = ex.getResponseBody()) {
                    out.write(body);
                }
            }
        } catch (IOException e) {
            // the client went away (a timeout test): nothing to answer
        }
    }

    @Override
    public void close() {
        server.stop(0);
        pool.shutdownNow();
    }
}
