package com.tamrex.lvmeta;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.util.List;
import java.util.Optional;
import java.util.concurrent.atomic.AtomicReference;
import java.util.function.Function;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** Every operation and every failure class through the library's fake routes. */
class OperationsTest {
    private LvMeta meta;

    @BeforeEach
    void setUp() {
        FakeRoutes.reset();
        meta = LvMeta.builder().tmdbKey(Samples.KEY).omdbKey(Samples.KEY).fakeRoutes().build();
    }

    static List<Samples.Case> cases() {
        return Samples.ALL;
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("cases")
    void everyOperationReadsItsAnswer(Samples.Case c) {
        FakeRoutes.set(c.url(), 200, Samples.read(c.file()));
        c.check().accept(c.call().apply(meta));
        assertEquals(1, FakeRoutes.calls(c.url()));
    }

    /**
     * Texts of every width, in results smaller and larger than the room a
     * thread lends the glue (64 KB, kept up to 1 MB), in turn on one thread:
     * each arrives whole, and a small result after a large one still does.
     */
    @Test
    void textsOfAnyWidthAndResultsOfAnySize() {
        AtomicReference<byte[]> body = new AtomicReference<>();
        try (LvMeta m = LvMeta.builder().tmdbKey(Samples.KEY).politeness(Politeness.off())
                              .transport(Transport.blocking(r -> Response.of(200, body.get(), null))).build()) {
            String[] overviews = {"plain", "Caf\u00e9 \u00e0 la cr\u00e8me", "\u6d77\u8857\u5c11\u5973 \uD83C\uDFAC",
                "x".repeat(100_000), "\u00e9".repeat(300_000), "y".repeat(1_500_000), "short again"};
            for (String overview : overviews) {
                body.set(("{\"page\":1,\"results\":[{\"id\":7,\"media_type\":\"movie\",\"title\":\"Am\u00e9lie\","
                          + "\"overview\":\"" + overview + "\",\"release_date\":\"2001-04-25\"},{\"id\":8,"
                          + "\"media_type\":\"tv\",\"name\":\"after\",\"first_air_date\":\"1999-01-01\"}],"
                          + "\"total_pages\":1,\"total_results\":2}").getBytes(StandardCharsets.UTF_8));
                List<Title> titles = m.searchMulti("x", 1).titles();
                String head = overview.substring(0, Math.min(12, overview.length()));
                assertEquals(Optional.of(overview), titles.get(0).overview(), head);
                assertEquals("Am\u00e9lie", titles.get(0).title(), head);
                assertEquals(List.of("8", "after", "tv"), List.of(titles.get(1).id(), titles.get(1).title(),
                                                                  titles.get(1).mediaType().orElseThrow()), head);
            }
        }
    }

    @Test
    void imageUrlAndItsUnknowns() {
        assertEquals(Optional.of("https://image.tmdb.org/t/p/w342/a.jpg"), meta.imageUrl("/a.jpg", ImageKind.POSTER, 342));
        assertEquals(Optional.of("https://image.tmdb.org/t/p/w500/a.jpg"), meta.imageUrl("/a.jpg", ImageKind.POSTER, 500));
        assertEquals(Optional.empty(), meta.imageUrl("", ImageKind.POSTER, 500));
        assertEquals(Optional.empty(), meta.imageUrl(null, ImageKind.POSTER, 500));
        // iTunes and OMDb artwork is a full URL already.
        assertEquals(Optional.of("https://is1.example/a/600x600bb.jpg"),
                     meta.imageUrl("https://is1.example/a/600x600bb.jpg", ImageKind.POSTER, 342));
        assertEquals(Optional.of("http://m.example/p.jpg"), meta.imageUrl("http://m.example/p.jpg", ImageKind.BACKDROP, 0));
    }

    static Stream<Arguments> failures() {
        String search = Samples.tmdb("/search/multi?query=x&page=1&include_adult=false");
        Function<LvMeta, Object> searchX = m -> m.searchMulti("x", 1);
        String omdbUrl = Samples.omdb("i=tt1");
        Function<LvMeta, Object> omdbX = m -> m.omdbByImdb("tt1");
        String itunes = Samples.ITUNES + "/lookup?id=5";
        Function<LvMeta, Object> itunesX = m -> m.itunesLookup(5);
        return Stream.of(
            Arguments.of("TMDb 401", search, 401, Samples.read("tmdb_error_401_invalid_api_key.json"), searchX,
                         KeyException.class, KeyException.REJECTED, "TMDb refused the key (HTTP 401)"),
            Arguments.of("OMDb 401", omdbUrl, 401, Samples.read("omdb_error_401_invalid_api_key.json"), omdbX,
                         KeyException.class, KeyException.REJECTED, "OMDb refused the key (HTTP 401)"),
            Arguments.of("TMDb 429", search, 429, "{}", searchX, RateLimitedException.class,
                         RateLimitedException.RATE_LIMITED, "TMDb is limiting requests (HTTP 429); try again later"),
            Arguments.of("iTunes 403", itunes, 403, "", itunesX, RateLimitedException.class,
                         RateLimitedException.RATE_LIMITED, "iTunes is limiting requests (HTTP 403); try again later"),
            Arguments.of("TMDb 404", search, 404, Samples.read("tmdb_error_404_resource_not_found.json"), searchX,
                         NotFoundException.class, NotFoundException.NOT_FOUND,
                         "TMDb found nothing: The resource you requested could not be found."),
            Arguments.of("TMDb 404 on a lookup", Samples.tmdb("/tv/404"), 404,
                         Samples.read("tmdb_error_404_resource_not_found.json"),
                         (Function<LvMeta, Object>) m -> m.tvDetail(404), NotFoundException.class,
                         NotFoundException.NOT_FOUND, "TMDb found nothing: The resource you requested"),
            Arguments.of("TMDb 500", search, 500, "{}", searchX,
                         ServiceException.class, ServiceException.HTTP, "TMDb answered HTTP 500"),
            Arguments.of("TMDb not JSON", search, 200, "<html>", searchX, BadAnswerException.class,
                         BadAnswerException.BAD_ANSWER, "TMDb answered with something other than the JSON expected"),
            Arguments.of("TMDb no results", search, 200, "{\"page\":1,\"results\":[]}", searchX,
                         NotFoundException.class, NotFoundException.NOT_FOUND, "TMDb found nothing"),
            Arguments.of("OMDb not found", omdbUrl, 200, Samples.read("omdb_error_incorrect_imdb_id.json"), omdbX,
                         NotFoundException.class, NotFoundException.NOT_FOUND, "OMDb found nothing"),
            Arguments.of("no route", Samples.TMDB + "/elsewhere", 200, "{}", searchX, TransportException.class,
                         TransportException.TRANSPORT, "cannot reach TMDb: "),
            Arguments.of("page 0", search, 200, "{}", (Function<LvMeta, Object>) m -> m.searchMulti("x", 0),
                         InvalidArgumentException.class, InvalidArgumentException.INVALID_ARGUMENT, "invalid argument: "),
            Arguments.of("NUL in a text", search, 200, "{}", (Function<LvMeta, Object>) m -> m.searchMulti("x\0y", 1),
                         InvalidArgumentException.class, InvalidArgumentException.INVALID_ARGUMENT,
                         "invalid argument: text arguments must not"),
            Arguments.of("null query", search, 200, "{}", (Function<LvMeta, Object>) m -> m.searchMulti(null, 1),
                         InvalidArgumentException.class, InvalidArgumentException.INVALID_ARGUMENT, "invalid argument: "));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("failures")
    void failuresThrowTheirClassWithCodeAndMessage(String name, String url, int status, String body,
                                                   Function<LvMeta, Object> call,
                                                   Class<? extends LvMetaException> expected, int code, String words) {
        FakeRoutes.set(url, status, body);
        LvMetaException e = assertThrows(LvMetaException.class, () -> call.apply(meta));
        assertInstanceOf(expected, e);
        assertEquals(code, e.code());
        assertFalse(e.getMessage().isEmpty());
        assertFalse(e.getMessage().contains(Samples.KEY), e.getMessage());
        // In the binding's words; the library's own text stays at hand.
        assertTrue(e.getMessage().startsWith(words), e.getMessage());
        for (String library : new String[] {"lvmeta_", "(no defaults", "search_multi", "transport: "})
            assertFalse(e.getMessage().contains(library), e.getMessage());
        assertFalse(e.libraryMessage().contains(Samples.KEY), e.libraryMessage());
    }

    @Test
    void transportFailureCarriesTheRouteText() {
        String url = Samples.tmdb("/tv/7");
        FakeRoutes.fail(url, "connection reset");
        TransportException e = assertThrows(TransportException.class, () -> meta.tvDetail(7));
        assertEquals("cannot reach TMDb: connection reset", e.getMessage());
        assertEquals("transport: connection reset", e.libraryMessage());
    }

    @Test
    void missingKeysAndSwitchingClients() {
        String url = Samples.tmdb("/tv/1399");
        FakeRoutes.set(url, 200, Samples.read("tmdb_tv_details_1399.json"));
        assertEquals("Game of Thrones", meta.tvDetail(1399).show().title());
        try (LvMeta keyless = LvMeta.builder().fakeRoutes().build()) {
            KeyException e = assertThrows(KeyException.class, () -> keyless.tvDetail(1399));
            assertEquals(KeyException.MISSING, e.code());
            assertEquals("no TMDb key: pass one to LvMeta.builder().tmdbKey(...)", e.getMessage());
            assertTrue(e.libraryMessage().startsWith("no TMDb key set"), e.libraryMessage());
            assertEquals(KeyException.MISSING,
                         assertThrows(KeyException.class, () -> keyless.omdbByImdb("tt1")).code());
        }
        // Back on the first client: its keys again, and the routes and their
        // counters survived the reset the keyless client needed.
        assertEquals(9, meta.tvDetail(1399).seasons().size());
        assertEquals(2, FakeRoutes.calls(url));
    }

    @Test
    void languageGoesIntoTheUrl() {
        String url = Samples.TMDB + "/tv/1399?api_key=" + Samples.KEY + "&language=de-DE";
        FakeRoutes.set(url, 200, Samples.read("tmdb_tv_details_1399.json"));
        try (LvMeta german = LvMeta.builder().tmdbKey(Samples.KEY).language("de-DE").fakeRoutes().build()) {
            german.tvDetail(1399);
        }
        assertEquals(1, FakeRoutes.calls(url));
    }

    @Test
    void closedClientRefusesCalls() {
        meta.close();
        assertThrows(IllegalStateException.class, () -> meta.tvDetail(1));
    }

    @Test
    void valuesAreImmutable() {
        FakeRoutes.set(Samples.ALL.get(0).url(), 200, Samples.read(Samples.ALL.get(0).file()));
        TitlePage p = meta.searchMulti("game of thrones", 1);
        assertThrows(UnsupportedOperationException.class, () -> p.titles().clear());
        assertThrows(UnsupportedOperationException.class, () -> p.warnings().add("x"));
    }
}
