package com.tamrex.lvmeta;

import java.nio.charset.StandardCharsets;
import java.time.Duration;
import java.util.List;
import java.util.Objects;
import java.util.Optional;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.Executor;

/**
 * A metadata client for TMDb (API v3), OMDb and the iTunes Search API: one
 * method per operation of the native library, each returning immutable
 * values or throwing a {@link LvMetaException} of the failure's class.
 *
 * <p><b>Unknown values.</b> Whatever the service did not give (an IMDb id, a
 * year, a rating, a season poster...) is an empty {@link java.util.Optional},
 * {@link java.util.OptionalInt} or {@link java.util.OptionalLong}; no value
 * of this API uses -1 or "" for "unknown".
 *
 * <p><b>Threads.</b> Every method may be called from any thread, and what a
 * method returns is always that call's own result. The native library keeps
 * one state for the whole process, and an operation is not atomic with the
 * reads of its results, so the binding runs each operation and the reading of
 * its results under one process-wide lock. The network wait runs outside
 * that lock: an operation first runs up to its request (which records the
 * URL the library builds), the transport then fetches that URL with the lock
 * released, and the operation runs again under the lock, answered from what
 * was fetched, and its results are read. So one thread's slow request never
 * blocks another thread's call; only the library's own work (building the
 * URL, parsing, storing rows: microseconds) is serialised, which it would be
 * anyway behind the library's own lock. With {@link Builder#fakeRoutes()} the
 * whole operation runs under the lock, as it makes no network request.
 *
 * <p><b>Configuration.</b> Keys and language belong to the process-wide
 * state too: a client applies its own before each call when another
 * client's are in force. Moving from a client with a key to one without
 * that key resets the library (its held results, not the fake routes).
 *
 * <pre>{@code
 * try (LvMeta meta = LvMeta.builder().tmdbKey(key).transport(transport).build()) {
 *     for (Title t : meta.searchMulti("game of thrones", 1).titles())
 *         System.out.println(t.title() + " " + t.year());
 * }
 * }</pre>
 */
public final class LvMeta implements AutoCloseable {
    /** Guards every call into the native library. */
    static final Object LOCK = new Object();
    private static Config applied;  // the configuration in force in the library

    private static final int SEARCH_MULTI = 0, DISCOVER_MOVIE = 1, DISCOVER_TV = 2,
        AIRING_TODAY = 3, ON_THE_AIR = 4, FIND_BY_IMDB = 5, TV_DETAIL = 6, EXTERNAL_IDS = 7,
        OMDB_BY_IMDB = 8, OMDB_BY_TITLE = 9, OMDB_SEASON = 10, ITUNES_SEARCH = 11,
        ITUNES_LOOKUP = 12;

    private record Config(byte[] tmdbKey, byte[] omdbKey, byte[] language, int timeoutMs,
                          boolean fake) {}

    private final Config config;
    private final Transport transport;  // null with the fake routes
    private volatile boolean closed;

    private LvMeta(Config config, Transport transport) {
        this.config = config;
        this.transport = transport;
    }

    /** @return a builder with no keys, language "en-US", a 30 s timeout and default politeness */
    public static Builder builder() {
        return new Builder();
    }

    /**
     * Configures a client. A transport (or the fake routes) must be chosen;
     * keys are optional, and a call to a service without one throws
     * {@link KeyException}.
     */
    public static final class Builder {
        private String tmdbKey, omdbKey, language;
        private Duration timeout = Duration.ofSeconds(30);
        private Transport transport;
        private boolean fake;
        private Politeness politeness = Politeness.defaults();

        private Builder() {}

        /**
         * @param key the TMDb v3 API key
         * @return this builder
         */
        public Builder tmdbKey(String key) {
            tmdbKey = nonEmpty(key, "tmdb key");
            return this;
        }

        /**
         * @param key the OMDb API key
         * @return this builder
         */
        public Builder omdbKey(String key) {
            omdbKey = nonEmpty(key, "omdb key");
            return this;
        }

        /**
         * @param tag the TMDb language tag, such as "de-DE"; null for "en-US"
         * @return this builder
         */
        public Builder language(String tag) {
            language = noNul(tag, "language");
            return this;
        }

        /**
         * @param timeout the most time one operation's request may take, retries included,
         *     whatever the transport (a call past it fails with {@link TransportException});
         *     zero for no bound
         * @return this builder
         */
        public Builder timeout(Duration timeout) {
            if (timeout.isNegative()) throw new IllegalArgumentException("timeout must be >= 0");
            this.timeout = timeout;
            return this;
        }

        /**
         * @param transport the transport that sends the requests, wrapped in the politeness
         * @return this builder
         */
        public Builder transport(Transport transport) {
            this.transport = Objects.requireNonNull(transport);
            fake = false;
            return this;
        }

        /** @return this builder, answered from {@link FakeRoutes} instead of a transport */
        public Builder fakeRoutes() {
            transport = null;
            fake = true;
            return this;
        }

        /**
         * Sets the manners wrapped around the transport. The rate limits are
         * this client's own: clients built separately count separately.
         *
         * @param politeness rate limits and retries ({@link Politeness#off()} for none)
         * @return this builder
         */
        public Builder politeness(Politeness politeness) {
            this.politeness = Objects.requireNonNull(politeness);
            return this;
        }

        /** @return the client */
        public LvMeta build() {
            if (transport == null && !fake)
                throw new IllegalStateException("choose a transport or fakeRoutes()");
            long ms = Math.min(Integer.MAX_VALUE, timeout.toMillis());
            Config config = new Config(utf8(tmdbKey), utf8(omdbKey), utf8(language), (int) ms, fake);
            Texts.addSecret(tmdbKey);
            Texts.addSecret(omdbKey);
            return new LvMeta(config, fake ? null : politeness.wrap(transport, timeout));
        }

        private static String nonEmpty(String s, String what) {
            if (s == null || s.isEmpty()) throw new IllegalArgumentException(what + " must be non-empty");
            return noNul(s, what);
        }

        // The library reads texts up to their first NUL: a key or a tag
        // holding one would be cut short, so it is refused like any text.
        private static String noNul(String s, String what) {
            if (s != null && s.indexOf('\0') >= 0)
                throw new InvalidArgumentException(InvalidArgumentException.INVALID_ARGUMENT,
                                                   what + " must not hold a NUL character");
            return s;
        }
    }

    /**
     * Films, TV shows and people matching a query.
     *
     * @param query the search text
     * @param page the page, from 1
     * @return the page of results
     */
    public TitlePage searchMulti(String query, int page) {
        return page(run(SEARCH_MULTI, query, null, null, page, 0, 0, 0));
    }

    /**
     * Popular films.
     *
     * @param page the page, from 1
     * @param year the release year, or 0 for any
     * @return the page of results
     */
    public TitlePage discoverMovie(int page, int year) {
        return page(run(DISCOVER_MOVIE, null, null, null, page, year, 0, 0));
    }

    /**
     * Popular TV shows.
     *
     * @param page the page, from 1
     * @param includeAdult whether adult titles are asked for (adds a warning)
     * @param year the first-air year, or 0 for any
     * @return the page of results
     */
    public TitlePage discoverTv(int page, boolean includeAdult, int year) {
        return page(run(DISCOVER_TV, null, null, null, page, includeAdult ? 1 : 0, year, 0));
    }

    /**
     * TV shows with an episode airing today.
     *
     * @param page the page, from 1
     * @return the page of results
     */
    public TitlePage tvAiringToday(int page) {
        return page(run(AIRING_TODAY, null, null, null, page, 0, 0, 0));
    }

    /**
     * TV shows currently on the air.
     *
     * @param page the page, from 1
     * @return the page of results
     */
    public TitlePage tvOnTheAir(int page) {
        return page(run(ON_THE_AIR, null, null, null, page, 0, 0, 0));
    }

    /**
     * The films, TV shows and people an IMDb id belongs to; only the first
     * carries the IMDb id.
     *
     * @param imdbId an IMDb id ("tt0903747")
     * @return the matches, films first
     */
    public List<Title> findByImdb(String imdbId) {
        return run(FIND_BY_IMDB, imdbId, null, null, 0, 0, 0, 0).titles;
    }

    /**
     * A TV show with its seasons and its last aired episode.
     *
     * @param tmdbId the show's TMDb id (&gt; 0)
     * @return the show
     */
    public TvShow tvDetail(int tmdbId) {
        Answer a = run(TV_DETAIL, null, null, null, tmdbId, 0, 0, 0);
        return new TvShow(a.titles.get(0), a.seasons, a.lastAired);
    }

    /**
     * A film with its credits, external ids and images, in one request.
     *
     * @param tmdbId the film's TMDb id (&gt; 0)
     * @param languages up to 8 language tags in order of preference ("fr-CA,fr-FR,en-US"),
     *     or null for the client's language
     * @return the film; {@link NotFoundException} with TMDb's words for an unknown id
     */
    public Details movie(int tmdbId, String languages) {
        return details(0, tmdbId, 0, 0, 0, languages);
    }

    /**
     * A TV show, whole: its seasons, credits and next episode, and with
     * {@code episodes} every season's episodes (specials included), 20
     * seasons a request.
     *
     * @param tmdbId the show's TMDb id (&gt; 0)
     * @param episodes whether to fetch every season's episodes
     * @param languages as for {@link #movie}
     * @return the show
     */
    public Details tv(int tmdbId, boolean episodes, String languages) {
        return details(1, tmdbId, 0, 0, episodes ? 1 : 0, languages);
    }

    /**
     * A season with its episodes and credits.
     *
     * @param tmdbId the show's TMDb id (&gt; 0)
     * @param season the season's number (0: specials)
     * @param languages as for {@link #movie}
     * @return the season
     */
    public Details season(int tmdbId, int season, String languages) {
        return details(2, tmdbId, season, 0, 0, languages);
    }

    /**
     * One episode with its credits.
     *
     * @param tmdbId the show's TMDb id (&gt; 0)
     * @param season the season's number (&gt;= 0)
     * @param episode the episode's number (&gt;= 0)
     * @param languages as for {@link #movie}
     * @return the episode
     */
    public Details episode(int tmdbId, int season, int episode, String languages) {
        return details(3, tmdbId, season, episode, 0, languages);
    }

    /**
     * {@link #movie} on another thread.
     *
     * @param tmdbId as for {@link #movie}
     * @param languages as for {@link #movie}
     * @param executor where the call runs
     * @return the film, or the failure's exception
     */
    public CompletableFuture<Details> movieAsync(int tmdbId, String languages, Executor executor) {
        return CompletableFuture.supplyAsync(() -> movie(tmdbId, languages), executor);
    }

    /**
     * {@link #tv} on another thread.
     *
     * @param tmdbId as for {@link #tv}
     * @param episodes as for {@link #tv}
     * @param languages as for {@link #tv}
     * @param executor where the call runs
     * @return the show, or the failure's exception
     */
    public CompletableFuture<Details> tvAsync(int tmdbId, boolean episodes, String languages, Executor executor) {
        return CompletableFuture.supplyAsync(() -> tv(tmdbId, episodes, languages), executor);
    }

    /**
     * {@link #season} on another thread.
     *
     * @param tmdbId as for {@link #season}
     * @param season as for {@link #season}
     * @param languages as for {@link #season}
     * @param executor where the call runs
     * @return the season, or the failure's exception
     */
    public CompletableFuture<Details> seasonAsync(int tmdbId, int season, String languages, Executor executor) {
        return CompletableFuture.supplyAsync(() -> season(tmdbId, season, languages), executor);
    }

    /**
     * {@link #episode} on another thread.
     *
     * @param tmdbId as for {@link #episode}
     * @param season as for {@link #episode}
     * @param episode as for {@link #episode}
     * @param languages as for {@link #episode}
     * @param executor where the call runs
     * @return the episode, or the failure's exception
     */
    public CompletableFuture<Details> episodeAsync(int tmdbId, int season, int episode, String languages,
                                                   Executor executor) {
        return CompletableFuture.supplyAsync(() -> episode(tmdbId, season, episode, languages), executor);
    }

    // A client of the library's own per call: it shares no state with the
    // flat operations, so no lock is taken and the transport is called on
    // this thread for each of the call's requests.
    private Details details(int op, int id, int season, int episode, int flags, String languages) {
        checkOpen();
        Exchange exchange = transport == null ? null : new Exchange(transport);
        return Details.decode(Native.details(op, id, season, episode, flags, arg(languages), config.tmdbKey(),
                                             config.language(), config.timeoutMs(), config.fake(), exchange));
    }

    /**
     * The IMDb id of a TMDb film or TV show.
     *
     * @param tmdbId the TMDb id (&gt; 0)
     * @param tv true for a TV show, false for a film
     * @return the IMDb id; {@link NotFoundException} when TMDb has none
     */
    public String externalImdbId(int tmdbId, boolean tv) {
        return run(EXTERNAL_IDS, null, null, null, tmdbId, tv ? 1 : 0, 0, 0)
            .titles.get(0).imdbId().get();
    }

    /**
     * The full URL of a TMDb image. Makes no request.
     *
     * @param path a TMDb image path such as a {@link Title#posterPath()}, or the full URL
     *     iTunes and OMDb give, which comes back as it is
     * @param size a TMDb size such as "w342", or null for "w500"
     * @return the URL, or empty when {@code path} is empty or null
     */
    public Optional<String> imageUrl(String path, String size) {
        checkOpen();
        if (path != null && (path.startsWith("https://") || path.startsWith("http://"))) return Optional.of(path);
        byte[] url;
        synchronized (LOCK) {
            url = Native.imageUrl(utf8(path), utf8(size));
        }
        return url.length == 0 ? Optional.empty() : Optional.of(new String(url, StandardCharsets.UTF_8));
    }

    /**
     * An OMDb title by IMDb id.
     *
     * @param imdbId an IMDb id ("tt1323594")
     * @return the title
     */
    public OmdbTitle omdbByImdb(String imdbId) {
        return omdb(run(OMDB_BY_IMDB, imdbId, null, null, 0, 0, 0, 0));
    }

    /**
     * An OMDb title by its name.
     *
     * @param title the title
     * @return the best match
     */
    public OmdbTitle omdbByTitle(String title) {
        return omdb(run(OMDB_BY_TITLE, title, null, null, 0, 0, 0, 0));
    }

    /**
     * One season of an OMDb series.
     *
     * @param imdbId the series' IMDb id
     * @param season the season, from 1
     * @return the season's row
     */
    public OmdbTitle omdbSeason(String imdbId, int season) {
        return omdb(run(OMDB_SEASON, imdbId, null, null, season, 0, 0, 0));
    }

    /**
     * An iTunes search.
     *
     * @param term the search text
     * @param media the iTunes media ("podcast", "movie"...), or null for "podcast"
     * @param limit the most rows, from 1 (more than 200 is clamped with a warning)
     * @param country the store's country code, or null for "US"
     * @return the rows; podcasts carry their feed URL
     */
    public TitlePage itunesSearch(String term, String media, int limit, String country) {
        return page(run(ITUNES_SEARCH, term, media, country, limit, 0, 0, 0));
    }

    /**
     * An iTunes lookup of one item.
     *
     * @param id the item's iTunes id (&gt; 0)
     * @return its row (none when iTunes does not know it)
     */
    public TitlePage itunesLookup(long id) {
        return page(run(ITUNES_LOOKUP, null, null, null, 0, 0, 0, id));
    }

    /**
     * Matches a media file's name (or path) to its film or show on TMDb: the
     * name is parsed, searched, and the candidates ranked by title, year,
     * type and popularity; for an episode the season's details give its
     * title. Several requests may be made, each through this client's
     * transport; no lock is held while they run.
     *
     * @param name the file name or path
     * @return the match (empty when no title fits), its confidence and the candidates
     * @throws InvalidArgumentException when the name gives no title to search for
     * @throws LvMetaException when a request failed (no key, transport, service)
     */
    public Identification identify(String name) {
        checkOpen();
        byte[] bytes = arg(name == null ? "" : name);
        Exchange exchange = transport == null ? null : new Exchange(transport);
        return Identification.decode(Native.identify(config.tmdbKey, config.language, config.timeoutMs,
                                                     config.fake, bytes, exchange));
    }

    /**
     * {@link #identify} on the executor given.
     *
     * @param name the file name or path
     * @param executor where the identification runs
     * @return the identification, or its failure
     */
    public CompletableFuture<Identification> identifyAsync(String name, Executor executor) {
        return CompletableFuture.supplyAsync(() -> identify(name), executor);
    }

    /** Ends this client: later calls throw {@link IllegalStateException}. */
    @Override
    public void close() {
        // The library keeps this client's keys until another client's
        // configuration replaces them: there is nothing native to release.
        closed = true;
    }

    private static TitlePage page(Answer a) {
        return new TitlePage(a.titles, a.page, a.totalPages, a.totalResults, a.warnings);
    }

    private static OmdbTitle omdb(Answer a) {
        return new OmdbTitle(a.titles.get(0), a.runtime, a.votes);
    }

    private void checkOpen() {
        if (closed) throw new IllegalStateException("client closed");
    }

    private Answer run(int op, String s1, String s2, String s3, int i1, int i2, int i3, long l1) {
        checkOpen();
        byte[] b1 = arg(s1), b2 = arg(s2), b3 = arg(s3);
        if (transport == null) {
            synchronized (LOCK) {
                applyLocked();
                return answer(op, Native.run(op, b1, b2, b3, i1, i2, i3, l1, null, false));
            }
        }
        Exchange exchange = new Exchange(transport);
        Answer probe;
        synchronized (LOCK) {
            applyLocked();
            probe = answer(op, Native.run(op, b1, b2, b3, i1, i2, i3, l1, exchange, true));
        }
        if (probe.code != Answer.DEFERRED) return probe.orThrow(Words.service(op));
        exchange.fetch(probe.deferredUrl);  // the network wait, with the lock released
        synchronized (LOCK) {
            applyLocked();
            return answer(op, Native.run(op, b1, b2, b3, i1, i2, i3, l1, exchange, false));
        }
    }

    private static Answer answer(int op, byte[] packed) {
        if (packed == null) throw new LvMetaException(LvMetaException.OUT_OF_MEMORY, "out of memory");
        Answer a = new Answer(packed);
        return a.code == Answer.DEFERRED ? a : a.orThrow(Words.service(op));
    }

    private void applyLocked() {
        if (applied == config) return;
        boolean reset = applied != null && ((applied.tmdbKey != null && config.tmdbKey == null)
                                            || (applied.omdbKey != null && config.omdbKey == null));
        if (reset) FakeRoutes.saveLocked();
        Native.configure(config.tmdbKey, config.omdbKey, config.language, config.timeoutMs,
                         config.fake, reset);
        if (reset) FakeRoutes.restoreLocked();
        applied = config;
    }

    private static byte[] arg(String s) {
        if (s != null && s.indexOf('\0') >= 0)
            throw new InvalidArgumentException(InvalidArgumentException.INVALID_ARGUMENT,
                                               "text arguments must not hold a NUL character");
        return utf8(s);
    }

    static byte[] utf8(String s) {
        return s == null ? null : s.getBytes(StandardCharsets.UTF_8);
    }

    /** Live JNI global references held by the glue (for tests). */
    static int nativeGlobalRefs() {
        synchronized (LOCK) {
            return Native.globalRefs();
        }
    }
}
