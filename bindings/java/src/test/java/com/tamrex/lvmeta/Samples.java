package com.tamrex.lvmeta;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Optional;
import java.util.OptionalInt;
import java.util.OptionalLong;
import java.util.function.Consumer;
import java.util.function.Function;

/**
 * Every operation of the client with the exact URL it requests, the sample
 * answer that serves it and what must be read back from that answer.
 */
final class Samples {
    static final String KEY = "test-key-123";
    static final String TMDB = "https://api.themoviedb.org/3";
    static final String OMDB = "https://www.omdbapi.com/";
    static final String ITUNES = "https://itunes.apple.com";

    record Case(String name, String url, String file, Function<LvMeta, Object> call,
                Consumer<Object> check) {
        @Override
        public String toString() {
            return name;
        }
    }

    static String tmdb(String pathAndQuery) {
        return TMDB + pathAndQuery + (pathAndQuery.contains("?") ? "&" : "?") + "api_key=" + KEY
            + "&language=en-US";
    }

    static String omdb(String query) {
        return OMDB + "?" + query + "&apikey=" + KEY;
    }

    static String read(String file) {
        try {
            return Files.readString(Path.of(System.getProperty("lvmeta.fixtures"), file),
                                    StandardCharsets.UTF_8);
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }

    static final List<Case> ALL = List.of(
        new Case("searchMulti", tmdb("/search/multi?query=game%20of%20thrones&page=1&include_adult=false"),
                 "tmdb_search_multi_game_of_thrones.json", m -> m.searchMulti("game of thrones", 1), o -> {
                     TitlePage p = (TitlePage) o;
                     assertEquals(List.of(1, 1, 13, 6), List.of(p.page(), p.totalPages(), p.totalResults(),
                                                                p.titles().size()));
                     Title got = p.titles().get(0);
                     assertEquals("TMDB", got.source());
                     assertEquals("1399", got.id());
                     assertEquals("Game of Thrones", got.title());
                     assertEquals(OptionalInt.of(2011), got.year());
                     assertEquals(Optional.of("tv"), got.mediaType());
                     assertEquals(Optional.empty(), got.imdbId());
                     assertEquals(Optional.empty(), got.feedUrl());
                     assertTrue(got.posterPath().orElseThrow().startsWith("/"));
                 }),
        new Case("discoverMovie", tmdb("/discover/movie?sort_by=popularity.desc&include_adult=false&include_video=false&page=1"),
                 "tmdb_discover_movie.json", m -> m.discoverMovie(1, 0), o -> {
                     TitlePage p = (TitlePage) o;
                     assertEquals(760385, p.totalResults());
                     assertEquals("Ant-Man and the Wasp: Quantumania", p.titles().get(0).title());
                 }),
        new Case("discoverTv adult", tmdb("/discover/tv?sort_by=popularity.desc&page=1&timezone=America%2FNew_York&include_null_first_air_dates=false&include_adult=true"),
                 "tmdb_discover_tv.json", m -> m.discoverTv(1, true, 0), o -> {
                     TitlePage p = (TitlePage) o;
                     assertEquals("Dirty Linen", p.titles().get(0).title());
                     assertEquals(List.of("adult titles included"), p.warnings(), "this call's own warning only");
                 }),
        new Case("tvAiringToday", tmdb("/tv/airing_today?page=1"), "tmdb_tv_airing_today.json",
                 m -> m.tvAiringToday(1), o -> assertEquals("Binnelanders", ((TitlePage) o).titles().get(0).title())),
        new Case("tvOnTheAir", tmdb("/tv/on_the_air?page=2"), "tmdb_tv_airing_today.json",
                 m -> m.tvOnTheAir(2), o -> assertEquals(19, ((TitlePage) o).totalPages())),
        new Case("findByImdb", tmdb("/find/tt0903747?external_source=imdb_id"), "tmdb_find_imdb_tt0903747_tv.json",
                 m -> m.findByImdb("tt0903747"), o -> {
                     @SuppressWarnings("unchecked")
                     List<Title> rows = (List<Title>) o;
                     assertEquals(1, rows.size());
                     assertEquals("Breaking Bad", rows.get(0).title());
                     assertEquals(Optional.of("tt0903747"), rows.get(0).imdbId());
                 }),
        new Case("tvDetail", tmdb("/tv/1399"), "tmdb_tv_details_1399.json", m -> m.tvDetail(1399), o -> {
            TvShow s = (TvShow) o;
            assertEquals("Game of Thrones", s.show().title());
            assertEquals(9, s.seasons().size());
            assertEquals(0, s.seasons().get(0).number());
            assertEquals(Optional.of(new Episode(8, 6)), s.lastAired());
        }),
        new Case("externalImdbId", tmdb("/movie/550/external_ids"), "tmdb_movie_external_ids_550.json",
                 m -> m.externalImdbId(550, false), o -> assertEquals("tt0137523", o)),
        new Case("omdbByImdb", omdb("i=tt1323594"), "omdb_by_id_movie_tt1323594.json", m -> m.omdbByImdb("tt1323594"), o -> {
            OmdbTitle t = (OmdbTitle) o;
            assertEquals("Despicable Me", t.title().title());
            assertEquals("OMDB", t.title().source());
            assertEquals(OptionalInt.of(95), t.runtimeMinutes());
            assertEquals(OptionalLong.of(600845), t.imdbVotes());
            assertEquals(OptionalInt.of(760), t.title().ratingPermille());
            assertEquals(OptionalInt.empty(), t.title().popularityPermille(), "OMDb reports no popularity");
        }),
        new Case("omdbByTitle", omdb("t=Game%20of%20Thrones"), "omdb_by_title_series_game_of_thrones.json",
                 m -> m.omdbByTitle("Game of Thrones"), o -> {
                     OmdbTitle t = (OmdbTitle) o;
                     assertEquals(OptionalInt.of(57), t.runtimeMinutes());
                     assertEquals(OptionalInt.of(2011), t.title().year());
                 }),
        new Case("omdbSeason", omdb("i=tt0185906&Season=1"), "omdb_season_band_of_brothers_s1.json",
                 m -> m.omdbSeason("tt0185906", 1), o -> {
                     OmdbTitle t = (OmdbTitle) o;
                     assertEquals("Band of Brothers", t.title().title());
                     assertEquals(OptionalInt.empty(), t.runtimeMinutes());
                     assertEquals(OptionalLong.empty(), t.imdbVotes());
                     assertEquals(10, t.episodes().size());
                     Details.EpisodeInfo first = t.episodes().get(0);
                     assertEquals(List.of(OptionalInt.of(1), OptionalInt.of(1)), List.of(first.season(), first.number()));
                     assertEquals(Optional.of("Currahee"), first.name());
                     assertEquals(Optional.of("tt1245384"), first.imdbId());
                     assertEquals(Optional.of("2001-09-09"), first.airDate());
                 }),
        new Case("itunesSearch", ITUNES + "/search?term=gruber&media=podcast&limit=50&country=US",
                 "itunes_search_podcast_gruber.json", m -> m.itunesSearch(ItunesSearch.of("gruber")), o -> {
                     TitlePage p = (TitlePage) o;
                     Title t = p.titles().get(0);
                     assertEquals("ITUNES", t.source());
                     assertEquals("The Talk Show With John Gruber", t.title());
                     assertEquals(Optional.of("http://feeds.muleradio.net/thetalkshow"), t.feedUrl());
                     assertEquals(OptionalInt.empty(), t.ratingPermille());
                     assertEquals(1, p.page());
                 }),
        new Case("itunesLookup", ITUNES + "/lookup?id=537879700", "itunes_lookup_podcast_537879700.json",
                 m -> m.itunesLookup(537879700L), o -> {
                     Title t = ((TitlePage) o).titles().get(0);
                     assertEquals("Seminargespräche", t.title());
                     assertEquals(Optional.of("http://feeds.feedburner.com/forum-politische-bildung"), t.feedUrl());
                 }));

    private Samples() {}
}
