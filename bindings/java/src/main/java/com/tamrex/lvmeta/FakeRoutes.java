package com.tamrex.lvmeta;

import java.nio.charset.StandardCharsets;
import java.util.LinkedHashMap;
import java.util.Map;

/**
 * The library's built-in fake backend: answers registered in advance under the
 * exact request URL that an operation builds, for tests and offline apps.
 * A client built with {@link LvMeta.Builder#fakeRoutes()} is answered from
 * here and makes no network request. There is one route table in the
 * process, shared by every such client; all methods are thread-safe.
 *
 * <p>Example URL: {@code https://api.themoviedb.org/3/tv/1399?api_key=K&language=en-US}
 * for {@code tvDetail(1399)} with key K.
 */
public final class FakeRoutes {
    private FakeRoutes() {}

    private record Route(long status, String body, String failure) {}

    // Kept here as well, so that a library reset (see LvMeta) can put the
    // table back; calls counted before a reset are carried over.
    private static final Map<String, Route> routes = new LinkedHashMap<>();
    private static final Map<String, Integer> carried = new LinkedHashMap<>();

    /**
     * Registers (or replaces) the answer to a GET of {@code url}.
     *
     * @param url the full request URL, key included
     * @param status the HTTP status to answer
     * @param body the body to answer
     */
    public static void set(String url, int status, String body) {
        synchronized (LvMeta.LOCK) {
            check(Native.fakeSet(utf8(url), status, utf8(body)));
            routes.put(url, new Route(status, body, null));
        }
    }

    /**
     * Registers (or replaces) a transport failure for a GET of {@code url}.
     *
     * @param url the full request URL
     * @param text the failure's text
     */
    public static void fail(String url, String text) {
        synchronized (LvMeta.LOCK) {
            check(Native.fakeFail(utf8(url), utf8(text)));
            routes.put(url, new Route(0, null, text));
        }
    }

    /**
     * @param url a full request URL, or null for every route
     * @return how many requests the matching routes answered
     */
    public static int calls(String url) {
        synchronized (LvMeta.LOCK) {
            int before = 0;
            for (Map.Entry<String, Integer> e : carried.entrySet())
                if (url == null || url.equals(e.getKey())) before += e.getValue();
            return before + Native.fakeCalls(url == null ? null : utf8(url));
        }
    }

    /** Removes every route and its counter. */
    public static void reset() {
        synchronized (LvMeta.LOCK) {
            Native.fakeReset();
            routes.clear();
            carried.clear();
        }
    }

    /** Before the library is reset: keeps the counters. Called under the lock. */
    static void saveLocked() {
        for (String url : routes.keySet()) carried.merge(url, Native.fakeCalls(utf8(url)), Integer::sum);
    }

    /** After the library was reset: registers every route again. Called under the lock. */
    static void restoreLocked() {
        routes.forEach((url, r) -> {
            if (r.failure() == null)
                Native.fakeSet(utf8(url), r.status(), utf8(r.body()));
            else
                Native.fakeFail(utf8(url), utf8(r.failure()));
        });
    }

    private static void check(int code) {
        if (code != 0) throw LvMetaException.of(code, code == -11 ? "out of memory storing the route" : "the route is not valid");
    }

    private static byte[] utf8(String s) {
        return s == null ? null : s.getBytes(StandardCharsets.UTF_8);
    }
}
