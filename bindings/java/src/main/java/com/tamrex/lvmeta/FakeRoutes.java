package com.tamrex.lvmeta;

import java.nio.charset.StandardCharsets;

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

    /**
     * Registers (or replaces) the answer to a GET of {@code url}.
     *
     * @param url the full request URL, key included
     * @param status the HTTP status to answer
     * @param body the body to answer
     */
    public static void set(String url, int status, String body) {
        check(Native.fakeSet(utf8(url), status, utf8(body)));
    }

    /**
     * Registers (or replaces) a transport failure for a GET of {@code url}.
     *
     * @param url the full request URL
     * @param text the failure's text
     */
    public static void fail(String url, String text) {
        check(Native.fakeFail(utf8(url), utf8(text)));
    }

    /**
     * @param url a full request URL, or null for every route
     * @return how many requests the matching routes answered
     */
    public static int calls(String url) {
        return Native.fakeCalls(url == null ? null : utf8(url));
    }

    /** Removes every route and its counter. */
    public static void reset() {
        Native.fakeReset();
    }

    private static void check(int code) {
        if (code != 0) throw LvMetaException.of(code, code == -11 ? "out of memory storing the route" : "the route is not valid");
    }

    private static byte[] utf8(String s) {
        return s == null ? null : s.getBytes(StandardCharsets.UTF_8);
    }
}
