package com.tamrex.lvmeta;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.List;
import java.util.Optional;
import java.util.OptionalInt;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/** Names matched to titles, through the fake routes and through a transport. */
class IdentifyTest {
    private static final String HEAT =
        "{\"page\":1,\"results\":[{\"id\":949,\"title\":\"Heat\",\"release_date\":\"1995-12-15\",\"popularity\":40},"
        + "{\"id\":37136,\"title\":\"The Heat\",\"release_date\":\"2013-06-28\",\"popularity\":50}]}";

    /**
     * A transport that answers the show's search and its first season (with
     * {@code season}), {@code otherwise} anything else, and notes every URL it
     * is asked in {@code asked}.
     */
    private static Fetch breakingBad(List<String> asked, String season, Fetch otherwise) {
        return url -> {
            asked.add(url);
            if (url.contains("/search/tv?query=Breaking%20Bad"))
                return Response.of(200, "{\"page\":1,\"results\":[{\"id\":1396,\"name\":\"Breaking Bad\","
                                        + "\"first_air_date\":\"2008-01-20\"}]}");
            if (url.contains("/tv/1396/season/1")) return Response.of(200, season);
            return otherwise.fetch(url);
        };
    }

    @BeforeEach
    void setUp() {
        FakeRoutes.reset();
    }

    @Test
    void filmThroughTheFakeRoutes() {
        String url = Samples.tmdb("/search/movie?query=Heat&page=1&include_adult=false&year=1995");
        FakeRoutes.set(url, 200, HEAT);
        LvMeta meta = LvMeta.builder().tmdbKey(Samples.KEY).fakeRoutes().build();
        Identification id = meta.identify("Heat.1995.1080p.BluRay.x264.mkv");
        Identification.Match m = id.match().orElseThrow();
        assertEquals(949, m.tmdbId());
        assertEquals("movie", m.mediaType());
        assertEquals("Heat", m.title());
        assertEquals(OptionalInt.of(1995), m.year());
        assertEquals(OptionalInt.empty(), m.season());
        assertEquals(Optional.empty(), m.episodeTitle());
        assertTrue(id.confidence() >= 0.8, "confidence " + id.confidence());
        assertEquals(2, id.candidates().size());
        assertEquals(37136, id.candidates().get(1).tmdbId());
        assertTrue(id.candidates().get(1).score() < id.candidates().get(0).score());
        assertEquals(1, FakeRoutes.calls(url));
    }

    @Test
    void episodeThroughATransportAsynchronously() throws Exception {
        List<String> asked = new CopyOnWriteArrayList<>();
        Fetch catalogue = breakingBad(asked,
            "{\"season_number\":1,\"episodes\":[{\"id\":62085,\"episode_number\":5,\"name\":\"Gray Matter\"}]}",
            url -> Response.of(404, "{}"));
        LvMeta meta = LvMeta.builder().tmdbKey(Samples.KEY).transport(catalogue).build();
        ExecutorService pool = Executors.newFixedThreadPool(2);
        try {
            Identification id = meta.identifyAsync("Breaking Bad/Season 1/Breaking.Bad.S01E05.mkv", pool).get();
            Identification.Match m = id.match().orElseThrow();
            assertEquals(1396, m.tmdbId());
            assertEquals("tv", m.mediaType());
            assertEquals(OptionalInt.of(1), m.season());
            assertEquals(OptionalInt.of(5), m.episode());
            assertEquals(Optional.of("Gray Matter"), m.episodeTitle());
            assertEquals(2, asked.size(), asked.toString());
        } finally {
            pool.shutdownNow();
        }
    }

    @Test
    void aScanAsksEachQuestionOnce() {
        // Three episodes of one show and a season of it: one search, one
        // season lookup, whatever the jobs; a name the catalogue fails on
        // keeps its failure in its own entry.
        List<String> asked = new CopyOnWriteArrayList<>();
        Fetch catalogue = breakingBad(asked,
            "{\"season_number\":1,\"episodes\":[{\"episode_number\":4,\"name\":\"Cancer Man\"},"
                + "{\"episode_number\":5,\"name\":\"Gray Matter\"}]}",
            url -> {
                throw new java.io.IOException("down");
            });
        List<String> names = List.of("Breaking.Bad.S01E04.mkv", "Breaking.Bad.S01E05.720p.mkv",
                                     "Breaking Bad/Season 1/Breaking.Bad.S01E05.mkv", "Zorblax.2011.mkv");
        try (LvMeta meta = LvMeta.builder().tmdbKey(Samples.KEY).transport(catalogue).build();
             Scan scan = meta.scan(names)) {
            List<Identification> found = scan.run(4);
            assertEquals(4, found.size());
            assertEquals(Optional.of("Cancer Man"), found.get(0).match().orElseThrow().episodeTitle());
            for (int i = 1; i < 3; i++)
                assertEquals(Optional.of("Gray Matter"), found.get(i).match().orElseThrow().episodeTitle());
            assertTrue(found.get(3).match().isEmpty());
            assertTrue(found.get(3).failure().orElseThrow().contains("down"), found.get(3).toString());
            long tvAsked = asked.stream().filter(u -> !u.contains("Zorblax")).count();
            assertEquals(2, tvAsked, asked.toString());
            assertEquals(asked.size(), scan.requests());
            assertThrows(IllegalStateException.class, () -> scan.run(1));
        }
    }

    @Test
    void noMatchAndFailures() {
        LvMeta meta = LvMeta.builder().tmdbKey(Samples.KEY).fakeRoutes().build();
        FakeRoutes.set(Samples.tmdb("/search/movie?query=Zorblax&page=1&include_adult=false&year=2011"), 200,
                       "{\"page\":1,\"results\":[]}");
        FakeRoutes.set(Samples.tmdb("/search/movie?query=Zorblax&page=1&include_adult=false"), 200,
                       "{\"page\":1,\"results\":[]}");
        Identification none = meta.identify("Zorblax.2011.mkv");
        assertEquals(Optional.empty(), none.match());
        assertEquals(0.0, none.confidence());
        assertTrue(none.candidates().isEmpty());

        assertThrows(InvalidArgumentException.class, () -> meta.identify("1080p.x264.mkv"));
        assertThrows(InvalidArgumentException.class, () -> meta.identify("a\0b"));
        // No route: the fake's transport failure is the name's.
        assertThrows(LvMetaException.class, () -> meta.identify("Unrouted.2001.mkv"));
    }
}
