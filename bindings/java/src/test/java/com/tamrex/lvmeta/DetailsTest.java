package com.tamrex.lvmeta;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.List;
import java.util.Optional;
import java.util.OptionalDouble;
import java.util.OptionalInt;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/** Details of films, shows, seasons and episodes: fields, unknowns, credits, requests, failures. */
class DetailsTest {
    private static final String APPENDS = "append_to_response=credits%2Cexternal_ids%2Cimages"
        + "&include_image_language=en%2Cnull";

    private LvMeta meta;

    @BeforeEach
    void setUp() {
        FakeRoutes.reset();
        meta = LvMeta.builder().tmdbKey(Samples.KEY).fakeRoutes().build();
    }

    @Test
    void aFilmWithItsCollectionAndLists() {
        String url = Samples.tmdb("/movie/348?" + APPENDS);
        FakeRoutes.set(url, 200, Samples.read("tmdb_movie_details_348.json"));
        Details d = meta.movie(348);
        assertEquals(1, FakeRoutes.calls(url));
        assertEquals("movie", d.kind());
        assertEquals(Optional.of("Alien"), d.title());
        assertEquals(Optional.of("Alien Collection"), d.collectionName());
        assertEquals(8091L, d.collectionId().getAsLong());
        assertEquals(OptionalInt.of(1979), d.year());
        assertEquals(OptionalInt.of(117), d.runtimeMinutes());
        assertEquals(8.16, d.rating().getAsDouble(), 1e-9);
        assertEquals(Optional.of("tt0078748"), d.imdbId());
        assertEquals(2, d.genres().size());
        assertEquals(List.of("US"), d.productionCountries());
        assertEquals(Optional.empty(), d.nextEpisode());
    }

    @Test
    void unknownsAreEmptyNotZero() {
        String url = Samples.tmdb("/movie/1811074?" + APPENDS);
        FakeRoutes.set(url, 200, Samples.read("tmdb_movie_details_1811074_sparse.json"));
        Details d = meta.movie(1811074);
        assertEquals(Optional.empty(), d.overview());
        assertEquals(Optional.empty(), d.tagline());
        assertEquals(Optional.empty(), d.date());
        assertEquals(OptionalInt.empty(), d.year());
        assertEquals(OptionalInt.empty(), d.runtimeMinutes());
        assertEquals(OptionalDouble.empty(), d.rating());  // no votes
        assertEquals(0L, d.voteCount().getAsLong());       // a real zero
        assertEquals(Optional.empty(), d.imdbId());
    }

    @Test
    void anEpisodeWithItsCastInBillingOrder() {
        String url = Samples.tmdb("/tv/1399/season/1/episode/2?" + APPENDS);
        FakeRoutes.set(url, 200, Samples.read("tmdb_tv_episode_1399_s1e2_append.json"));
        Details d = meta.episode(1399, 1, 2);
        List<String> cast = new ArrayList<>();
        for (Details.Credit c : d.cast()) cast.add(c.name());
        assertEquals(List.of("Sean Bean", "Mark Addy", "Sarita Piotrowski", "Rhodri Hosking"), cast);
        assertEquals(Optional.of("Ned Stark"), d.cast().get(0).role());
        assertEquals(OptionalInt.of(0), d.cast().get(0).order());
        assertEquals(1, d.crew().size());
        assertEquals(Optional.of("Director"), d.crew().get(0).role());
        assertEquals(1, d.episodes().size());
        assertEquals(7.7, d.episodes().get(0).rating().getAsDouble(), 1e-9);
    }

    @Test
    void aShowWithEveryEpisodeInTwoRequests() {
        List<String> asked = new ArrayList<>();
        StringBuilder seasons = new StringBuilder();
        for (int s = 1; s <= 8; s++) seasons.append(s > 1 ? "," : "").append("{\"season_number\":").append(s).append('}');
        Fetch counting = url -> {
            asked.add(url);
            StringBuilder body = new StringBuilder("{\"id\":7,\"name\":\"Show\",\"seasons\":[" + seasons + "]");
            for (int s = 1; s <= 8; s++)
                if (url.contains("season%2F" + s))
                    body.append(",\"season/").append(s).append("\":{\"season_number\":").append(s)
                        .append(",\"episodes\":[{\"episode_number\":1,\"name\":\"e\"}]}");
            return Response.of(200, body.append('}').toString());
        };
        try (LvMeta net = LvMeta.builder().tmdbKey(Samples.KEY).transport(counting).build()) {
            Details d = net.tv(7, DetailsOptions.defaults().withEpisodes());
            assertEquals(2, asked.size(), asked.toString());
            assertEquals(8, d.seasons().size());
            assertEquals(8, d.episodes().size());
            assertEquals(OptionalInt.of(8), d.episodes().get(7).season());
        }
    }

    @Test
    void failuresInTheServicesWordsAndRefusedArguments() {
        String url = Samples.tmdb("/tv/1399/season/99?" + APPENDS);
        FakeRoutes.set(url, 404, Samples.read("tmdb_error_404_resource_not_found.json"));
        NotFoundException missing = assertThrows(NotFoundException.class, () -> meta.season(1399, 99));
        assertTrue(missing.getMessage().contains("could not be found"), missing.getMessage());
        assertThrows(InvalidArgumentException.class, () -> meta.movie(0));
        assertThrows(InvalidArgumentException.class, () -> meta.season(1, -1));
        assertThrows(InvalidArgumentException.class, () -> DetailsOptions.defaults().languages("fr_FR"));
        assertThrows(InvalidArgumentException.class,
                     () -> DetailsOptions.defaults().languages("a,b,c,d,e,f,g,h,i".split(",")));
        FakeRoutes.set(Samples.tmdb("/movie/5?" + APPENDS), 200, "{\"id\":6}");
        assertThrows(BadAnswerException.class, () -> meta.movie(5));
    }

    @Test
    void asyncFormsCompleteWithTheResultOrTheFailure() throws Exception {
        String url = Samples.tmdb("/tv/1399/season/0?" + APPENDS);
        FakeRoutes.set(url, 200, Samples.read("tmdb_tv_season_1399_s0_specials.json"));
        ExecutorService pool = Executors.newFixedThreadPool(2);
        try {
            Details specials = meta.seasonAsync(1399, 0, DetailsOptions.defaults()).get();
            assertEquals(9, specials.episodes().size());
            assertEquals(OptionalInt.of(0), specials.episodes().get(0).season());
            ExecutionException e = assertThrows(ExecutionException.class,
                                                () -> meta.movieAsync(0, DetailsOptions.defaults()).get());
            assertTrue(e.getCause() instanceof InvalidArgumentException, e.toString());
        } finally {
            pool.shutdown();
        }
    }

    @Test
    void fullArtworkUrlsAreNotPrefixed() {
        assertEquals(Optional.of("https://is1.example/a.jpg"), meta.imageUrl("https://is1.example/a.jpg", ImageKind.POSTER, 500));
    }
}
