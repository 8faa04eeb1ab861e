package com.tamrex.lvmeta;

import java.nio.charset.StandardCharsets;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Collection;
import java.util.List;
import java.util.Objects;
import java.util.Optional;
import java.util.concurrent.CancellationException;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.Executor;
import java.util.function.Function;

/**
 * A metadata client for TMDb (API v3), OMDb and the iTunes Search API: one
 * native client with its own keys, languages and transport, and one method
 * per operation, each in two forms. {@code xxxAsync} starts the call and
 * returns a {@link CompletableFuture} that the transport's own callback
 * completes (no thread waits for it); cancelling that future cancels the
 * request in flight. The blocking form is the same call joined: it waits on
 * the calling thread, and an interrupt cancels the call.
 *
 * <p><b>Unknown values.</b> Whatever the service did not give (an IMDb id, a
 * year, a rating without votes, OMDb's popularity...) is an empty
 * {@link java.util.Optional}, {@link java.util.OptionalInt} or
 * {@link java.util.OptionalLong}, as the library reports it; no value of
 * this API uses -1, 0 or "" for "unknown".
 *
 * <p><b>Threads.</b> A client may be used from any number of threads at once;
 * clients share nothing (the fake route table excepted). Each call's result
 * is its own. Futures complete on the thread that delivered the last
 * answer (a transport's callback thread, or the calling thread for an answer
 * from memory): keep work done in dependent stages short, or give them an
 * executor of your own.
 *
 * <p><b>Failures</b> are {@link LvMetaException}s of the failure's class,
 * thrown by the blocking form and completing the future of the async form.
 *
 * <pre>{@code
 * try (LvMeta meta = LvMeta.builder().tmdbKey(key).transport(transport).build()) {
 *     meta.searchMultiAsync("game of thrones", 1)
 *         .thenAccept(page -> page.titles().forEach(t -> System.out.println(t.title())));
 *     Details show = meta.tv(1399, DetailsOptions.defaults().languages("de-DE", "en-US"));
 * }
 * }</pre>
 */
public final class LvMeta implements AutoCloseable {
    private static final String TMDB = "TMDb", OMDB = "OMDb", ITUNES = "iTunes";

    // The glue's operation numbers.
    private static final int SEARCH_MULTI = 0, DISCOVER_MOVIE = 1, DISCOVER_TV = 2, AIRING_TODAY = 3,
        ON_THE_AIR = 4, FIND_BY_IMDB = 5, TV_DETAIL = 6, EXTERNAL_IDS = 7, OMDB_BY_IMDB = 8,
        OMDB_BY_TITLE = 9, OMDB_SEASON = 10, ITUNES_SEARCH = 11, ITUNES_LOOKUP = 12, MOVIE = 15,
        TV = 16, SEASON = 17, EPISODE = 18, CONFIGURATION = 19;

    private final long handle;
    private final Backend backend;  // null with the fake routes
    private final int timeoutMs;
    private int entered;      // native calls running on the handle (guarded by this)
    private boolean closed;   // guarded by this
    private boolean released; // guarded by this

    private LvMeta(long handle, Backend backend, int timeoutMs) {
        this.handle = handle;
        this.backend = backend;
        this.timeoutMs = timeoutMs;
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
        private String tmdbKey, tmdbToken, omdbKey, language;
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
            tmdbKey = secret(key, "tmdb key");
            return this;
        }

        /**
         * @param token a TMDb v4 read token, sent as "Authorization: Bearer ..." (never in a
         *     URL); with one, the v3 key is not sent
         * @return this builder
         */
        public Builder tmdbToken(String token) {
            tmdbToken = secret(token, "tmdb token");
            return this;
        }

        /**
         * @param key the OMDb API key
         * @return this builder
         */
        public Builder omdbKey(String key) {
            omdbKey = secret(key, "omdb key");
            return this;
        }

        /**
         * @param tags the TMDb language, or a chain of up to 8 in order of preference
         *     ("fr-CA,fr-FR,en-US"): every call is asked in the first, and details take each
         *     text from the first that has it
         * @return this builder
         */
        public Builder language(String tags) {
            language = DetailsOptions.chain(Objects.requireNonNull(tags, "language"));
            return this;
        }

        /**
         * @param timeout the most time one request may take, whatever the transport does
         *     (a call past it fails with {@link TransportException}); zero for 30 s
         * @return this builder
         */
        public Builder timeout(Duration timeout) {
            if (timeout.isNegative()) throw ItunesSearch.invalid("timeout must be >= 0");
            this.timeout = timeout.isZero() ? Duration.ofSeconds(30) : timeout;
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
            int ms = (int) Math.min(Integer.MAX_VALUE, timeout.toMillis());
            Texts.addSecret(tmdbKey);
            Texts.addSecret(tmdbToken);
            Texts.addSecret(omdbKey);
            Backend backend = fake ? null : new Backend(politeness.wrap(Deadline.wrap(transport)));
            long handle = Native.newClient(utf8(tmdbKey), utf8(tmdbToken), utf8(omdbKey), utf8(language), ms, fake,
                                           backend);
            if (handle == LvMetaException.OUT_OF_MEMORY)
                throw new LvMetaException(LvMetaException.OUT_OF_MEMORY, "out of memory");
            if (handle < 0) throw ItunesSearch.invalid("the client's options were refused");
            return new LvMeta(handle, backend, ms);
        }

        private static String secret(String s, String what) {
            if (s == null || s.isEmpty()) throw ItunesSearch.invalid(what + " must be non-empty");
            // The library reads texts up to their first NUL: one would cut a key short.
            if (s.indexOf('\0') >= 0) throw ItunesSearch.invalid(what + " must not hold a NUL character");
            return s;
        }
    }

    // ---- Lists and searches ----------------------------------------------

    /**
     * Films, TV shows and people matching a query.
     *
     * @param query the search text
     * @param page the page, from 1
     * @return the page of results
     */
    public CompletableFuture<TitlePage> searchMultiAsync(String query, int page) {
        return start(SEARCH_MULTI, TMDB, LvMeta::page, query, null, null, page, 0, 0, 0);
    }

    /**
     * {@link #searchMultiAsync} joined.
     *
     * @param query the search text
     * @param page the page, from 1
     * @return the page of results
     */
    public TitlePage searchMulti(String query, int page) {
        return join(searchMultiAsync(query, page));
    }

    /**
     * Popular films.
     *
     * @param page the page, from 1
     * @param year the release year, or 0 for any
     * @return the page of results
     */
    public CompletableFuture<TitlePage> discoverMovieAsync(int page, int year) {
        return start(DISCOVER_MOVIE, TMDB, LvMeta::page, null, null, null, page, year, 0, 0);
    }

    /**
     * {@link #discoverMovieAsync} joined.
     *
     * @param page the page, from 1
     * @param year the release year, or 0 for any
     * @return the page of results
     */
    public TitlePage discoverMovie(int page, int year) {
        return join(discoverMovieAsync(page, year));
    }

    /**
     * Popular TV shows.
     *
     * @param page the page, from 1
     * @param includeAdult whether adult titles are asked for (adds a warning)
     * @param year the first-air year, or 0 for any
     * @return the page of results
     */
    public CompletableFuture<TitlePage> discoverTvAsync(int page, boolean includeAdult, int year) {
        return start(DISCOVER_TV, TMDB, LvMeta::page, null, null, null, page, includeAdult ? 1 : 0, year, 0);
    }

    /**
     * {@link #discoverTvAsync} joined.
     *
     * @param page the page, from 1
     * @param includeAdult whether adult titles are asked for (adds a warning)
     * @param year the first-air year, or 0 for any
     * @return the page of results
     */
    public TitlePage discoverTv(int page, boolean includeAdult, int year) {
        return join(discoverTvAsync(page, includeAdult, year));
    }

    /**
     * TV shows with an episode airing today.
     *
     * @param page the page, from 1
     * @return the page of results
     */
    public CompletableFuture<TitlePage> tvAiringTodayAsync(int page) {
        return start(AIRING_TODAY, TMDB, LvMeta::page, null, null, null, page, 0, 0, 0);
    }

    /**
     * {@link #tvAiringTodayAsync} joined.
     *
     * @param page the page, from 1
     * @return the page of results
     */
    public TitlePage tvAiringToday(int page) {
        return join(tvAiringTodayAsync(page));
    }

    /**
     * TV shows currently on the air.
     *
     * @param page the page, from 1
     * @return the page of results
     */
    public CompletableFuture<TitlePage> tvOnTheAirAsync(int page) {
        return start(ON_THE_AIR, TMDB, LvMeta::page, null, null, null, page, 0, 0, 0);
    }

    /**
     * {@link #tvOnTheAirAsync} joined.
     *
     * @param page the page, from 1
     * @return the page of results
     */
    public TitlePage tvOnTheAir(int page) {
        return join(tvOnTheAirAsync(page));
    }

    /**
     * The films, TV shows and people an IMDb id belongs to; only the first
     * carries the IMDb id.
     *
     * @param imdbId an IMDb id ("tt0903747")
     * @return the matches, films first
     */
    public CompletableFuture<List<Title>> findByImdbAsync(String imdbId) {
        return start(FIND_BY_IMDB, TMDB, a -> a.titles, imdbId, null, null, 0, 0, 0, 0);
    }

    /**
     * {@link #findByImdbAsync} joined.
     *
     * @param imdbId an IMDb id ("tt0903747")
     * @return the matches, films first
     */
    public List<Title> findByImdb(String imdbId) {
        return join(findByImdbAsync(imdbId));
    }

    // ---- Lookups ------------------------------------------------------------

    /**
     * A TV show with its seasons and its last aired episode.
     *
     * @param tmdbId the show's TMDb id (&gt; 0)
     * @return the show; {@link NotFoundException} with TMDb's words for an unknown id
     */
    public CompletableFuture<TvShow> tvDetailAsync(int tmdbId) {
        return start(TV_DETAIL, TMDB, a -> new TvShow(first(a, TMDB), a.seasons, a.lastAired), null, null, null,
                     tmdbId, 0, 0, 0);
    }

    /**
     * {@link #tvDetailAsync} joined.
     *
     * @param tmdbId the show's TMDb id (&gt; 0)
     * @return the show
     */
    public TvShow tvDetail(int tmdbId) {
        return join(tvDetailAsync(tmdbId));
    }

    /**
     * The IMDb id of a TMDb film or TV show.
     *
     * @param tmdbId the TMDb id (&gt; 0)
     * @param tv true for a TV show, false for a film
     * @return the IMDb id; {@link NotFoundException} when TMDb has none
     */
    public CompletableFuture<String> externalImdbIdAsync(int tmdbId, boolean tv) {
        return start(EXTERNAL_IDS, TMDB, a -> first(a, TMDB).imdbId().orElseThrow(
            () -> new NotFoundException(NotFoundException.NOT_FOUND, "TMDb knows no IMDb id of it")),
            null, null, null, tmdbId, tv ? 1 : 0, 0, 0);
    }

    /**
     * {@link #externalImdbIdAsync} joined.
     *
     * @param tmdbId the TMDb id (&gt; 0)
     * @param tv true for a TV show, false for a film
     * @return the IMDb id
     */
    public String externalImdbId(int tmdbId, boolean tv) {
        return join(externalImdbIdAsync(tmdbId, tv));
    }

    /**
     * An OMDb title by IMDb id.
     *
     * @param imdbId an IMDb id ("tt1323594")
     * @return the title
     */
    public CompletableFuture<OmdbTitle> omdbByImdbAsync(String imdbId) {
        return start(OMDB_BY_IMDB, OMDB, LvMeta::omdb, imdbId, null, null, 0, 0, 0, 0);
    }

    /**
     * {@link #omdbByImdbAsync} joined.
     *
     * @param imdbId an IMDb id ("tt1323594")
     * @return the title
     */
    public OmdbTitle omdbByImdb(String imdbId) {
        return join(omdbByImdbAsync(imdbId));
    }

    /**
     * An OMDb title by its name.
     *
     * @param title the title
     * @return the best match
     */
    public CompletableFuture<OmdbTitle> omdbByTitleAsync(String title) {
        return start(OMDB_BY_TITLE, OMDB, LvMeta::omdb, title, null, null, 0, 0, 0, 0);
    }

    /**
     * {@link #omdbByTitleAsync} joined.
     *
     * @param title the title
     * @return the best match
     */
    public OmdbTitle omdbByTitle(String title) {
        return join(omdbByTitleAsync(title));
    }

    /**
     * One season of an OMDb series, with its episodes.
     *
     * @param imdbId the series' IMDb id
     * @param season the season, from 1
     * @return the season's row and episodes
     */
    public CompletableFuture<OmdbTitle> omdbSeasonAsync(String imdbId, int season) {
        return start(OMDB_SEASON, OMDB, LvMeta::omdb, imdbId, null, null, season, 0, 0, 0);
    }

    /**
     * {@link #omdbSeasonAsync} joined.
     *
     * @param imdbId the series' IMDb id
     * @param season the season, from 1
     * @return the season's row and episodes
     */
    public OmdbTitle omdbSeason(String imdbId, int season) {
        return join(omdbSeasonAsync(imdbId, season));
    }

    /**
     * An iTunes search.
     *
     * @param search the term and its options
     * @return the rows; podcasts carry their feed URL
     */
    public CompletableFuture<TitlePage> itunesSearchAsync(ItunesSearch search) {
        return start(ITUNES_SEARCH, ITUNES, LvMeta::page, search.term, search.media, search.country, search.limit,
                     0, 0, 0);
    }

    /**
     * {@link #itunesSearchAsync} joined.
     *
     * @param search the term and its options
     * @return the rows
     */
    public TitlePage itunesSearch(ItunesSearch search) {
        return join(itunesSearchAsync(search));
    }

    /**
     * An iTunes lookup of one item.
     *
     * @param id the item's iTunes id (&gt; 0)
     * @return its row (none when iTunes does not know it)
     */
    public CompletableFuture<TitlePage> itunesLookupAsync(long id) {
        return start(ITUNES_LOOKUP, ITUNES, LvMeta::page, null, null, null, 0, 0, 0, id);
    }

    /**
     * {@link #itunesLookupAsync} joined.
     *
     * @param id the item's iTunes id (&gt; 0)
     * @return its row
     */
    public TitlePage itunesLookup(long id) {
        return join(itunesLookupAsync(id));
    }

    // ---- Details --------------------------------------------------------

    /**
     * A film with its credits, external ids and images, in one request.
     *
     * @param tmdbId the film's TMDb id (&gt; 0)
     * @param options the language chain
     * @return the film; {@link NotFoundException} with TMDb's words for an unknown id
     */
    public CompletableFuture<Details> movieAsync(int tmdbId, DetailsOptions options) {
        return details(MOVIE, options, tmdbId, 0, 0);
    }

    /**
     * {@link #movieAsync} joined.
     *
     * @param tmdbId the film's TMDb id (&gt; 0)
     * @param options the language chain
     * @return the film
     */
    public Details movie(int tmdbId, DetailsOptions options) {
        return join(movieAsync(tmdbId, options));
    }

    /**
     * {@link #movie(int, DetailsOptions)} in the client's languages.
     *
     * @param tmdbId the film's TMDb id (&gt; 0)
     * @return the film
     */
    public Details movie(int tmdbId) {
        return movie(tmdbId, DetailsOptions.defaults());
    }

    /**
     * A TV show, whole: its seasons, credits and next episode, and with
     * {@link DetailsOptions#withEpisodes()} every season's episodes
     * (specials included), 20 seasons a request.
     *
     * @param tmdbId the show's TMDb id (&gt; 0)
     * @param options the language chain and whether episodes come too
     * @return the show
     */
    public CompletableFuture<Details> tvAsync(int tmdbId, DetailsOptions options) {
        return details(TV, options, tmdbId, options.episodes ? 1 : 0, 0);
    }

    /**
     * {@link #tvAsync} joined.
     *
     * @param tmdbId the show's TMDb id (&gt; 0)
     * @param options the language chain and whether episodes come too
     * @return the show
     */
    public Details tv(int tmdbId, DetailsOptions options) {
        return join(tvAsync(tmdbId, options));
    }

    /**
     * {@link #tv(int, DetailsOptions)} in the client's languages, without episodes.
     *
     * @param tmdbId the show's TMDb id (&gt; 0)
     * @return the show
     */
    public Details tv(int tmdbId) {
        return tv(tmdbId, DetailsOptions.defaults());
    }

    /**
     * A season with its episodes and credits.
     *
     * @param tmdbId the show's TMDb id (&gt; 0)
     * @param season the season's number (0: specials)
     * @param options the language chain
     * @return the season
     */
    public CompletableFuture<Details> seasonAsync(int tmdbId, int season, DetailsOptions options) {
        return details(SEASON, options, tmdbId, season, 0);
    }

    /**
     * {@link #seasonAsync} joined.
     *
     * @param tmdbId the show's TMDb id (&gt; 0)
     * @param season the season's number (0: specials)
     * @param options the language chain
     * @return the season
     */
    public Details season(int tmdbId, int season, DetailsOptions options) {
        return join(seasonAsync(tmdbId, season, options));
    }

    /**
     * {@link #season(int, int, DetailsOptions)} in the client's languages.
     *
     * @param tmdbId the show's TMDb id (&gt; 0)
     * @param season the season's number (0: specials)
     * @return the season
     */
    public Details season(int tmdbId, int season) {
        return season(tmdbId, season, DetailsOptions.defaults());
    }

    /**
     * One episode with its credits.
     *
     * @param tmdbId the show's TMDb id (&gt; 0)
     * @param season the season's number (&gt;= 0)
     * @param episode the episode's number (&gt;= 0)
     * @param options the language chain
     * @return the episode
     */
    public CompletableFuture<Details> episodeAsync(int tmdbId, int season, int episode, DetailsOptions options) {
        return details(EPISODE, options, tmdbId, season, episode);
    }

    /**
     * {@link #episodeAsync} joined.
     *
     * @param tmdbId the show's TMDb id (&gt; 0)
     * @param season the season's number (&gt;= 0)
     * @param episode the episode's number (&gt;= 0)
     * @param options the language chain
     * @return the episode
     */
    public Details episode(int tmdbId, int season, int episode, DetailsOptions options) {
        return join(episodeAsync(tmdbId, season, episode, options));
    }

    /**
     * {@link #episode(int, int, int, DetailsOptions)} in the client's languages.
     *
     * @param tmdbId the show's TMDb id (&gt; 0)
     * @param season the season's number (&gt;= 0)
     * @param episode the episode's number (&gt;= 0)
     * @return the episode
     */
    public Details episode(int tmdbId, int season, int episode) {
        return episode(tmdbId, season, episode, DetailsOptions.defaults());
    }

    private CompletableFuture<Details> details(int op, DetailsOptions options, int i1, int i2, int i3) {
        Objects.requireNonNull(options, "options");
        return start(op, TMDB, a -> Details.from(a, TMDB), options.languages, null, null, i1, i2, i3, 0);
    }

    // ---- Images -------------------------------------------------------------

    /**
     * TMDb's image configuration: its base and published sizes, which this
     * client keeps from the first successful answer on and builds
     * {@link #imageUrl} from.
     *
     * @return the configuration
     */
    public CompletableFuture<ImageConfiguration> configurationAsync() {
        return start(CONFIGURATION, TMDB, a -> a.images, null, null, null, 0, 0, 0, 0);
    }

    /**
     * {@link #configurationAsync} joined.
     *
     * @return the configuration
     */
    public ImageConfiguration configuration() {
        return join(configurationAsync());
    }

    /**
     * The full URL of an image at the smallest published size at least
     * {@code width} pixels wide ("original" when none is). Makes no
     * request: sizes come from {@link #configuration()} once it answered,
     * built-in ones until then.
     *
     * @param path a TMDb image path such as {@link Title#posterPath()}, or the full URL
     *     iTunes and OMDb give, which comes back as it is
     * @param kind the kind of image, whose sizes apply
     * @param width the width wanted in pixels; 0 or less for the original
     * @return the URL, or empty when {@code path} is empty or null
     */
    public Optional<String> imageUrl(String path, ImageKind kind, int width) {
        if (path == null || path.isEmpty()) return Optional.empty();
        byte[] url;
        long h = enter();
        try {
            url = Native.imageUrl(h, kind.ordinal(), arg(path), width);
        } finally {
            leave();
        }
        if (url == null) throw new LvMetaException(LvMetaException.OUT_OF_MEMORY, "out of memory");
        return url.length == 0 ? Optional.empty() : Optional.of(new String(url, StandardCharsets.UTF_8));
    }

    // ---- Media files ----------------------------------------------------

    /**
     * Matches a media file's name (or path) to its film or show on TMDb: the
     * name is parsed, searched, and the candidates ranked by title, year,
     * type and popularity; for an episode the season's details give its
     * title. Several requests may be made, each through this client's
     * transport. Waits on the calling thread (closing the client ends it).
     *
     * @param name the file name or path
     * @return the match (empty when no title fits), its confidence and the candidates
     * @throws InvalidArgumentException when the name gives no title to search for
     * @throws LvMetaException when a request failed (no key, transport, service)
     */
    public Identification identify(String name) {
        byte[] bytes = arg(Objects.requireNonNull(name, "name"));
        Call<Void> requests = new Call<>(TMDB, a -> null, backend);
        long h = enter();
        Call<?> outer = Backend.STARTING.get();
        Backend.STARTING.set(requests);
        byte[] packed;
        try {
            packed = Native.identify(h, bytes);
        } finally {
            Backend.STARTING.set(outer);
            leave();
            requests.finish(null, 0);
        }
        return Identification.decode(packed);
    }

    /**
     * {@link #identify} on the executor given.
     *
     * @param name the file name or path
     * @param executor where the identification waits for its requests
     * @return the identification, or its failure
     */
    public CompletableFuture<Identification> identifyAsync(String name, Executor executor) {
        return CompletableFuture.supplyAsync(() -> identify(name), executor);
    }

    /**
     * A scan over many names that asks each question once (one search per
     * title, year and type, one lookup per show season); see {@link Scan}.
     *
     * @param names the file names or paths, identified in this order
     * @return the scan, ready to run
     */
    public Scan scan(Collection<String> names) {
        return new Scan(this, new ArrayList<>(names));
    }

    /**
     * Ends this client: calls in flight fail at once with a
     * {@link TransportException} (their transport calls cancelled), and later
     * calls throw {@link IllegalStateException}. Idempotent.
     */
    @Override
    public void close() {
        synchronized (this) {
            if (closed) return;
            closed = true;
        }
        if (backend != null) backend.stopAll("client closed");
        releaseIfIdle();
    }

    // ---- The native client ------------------------------------------------

    /** The native handle, held until {@link #leave}; IllegalStateException once closed. */
    synchronized long enter() {
        if (closed) throw new IllegalStateException("client closed");
        entered++;
        return handle;
    }

    void leave() {
        synchronized (this) {
            entered--;
        }
        releaseIfIdle();
    }

    private void releaseIfIdle() {
        synchronized (this) {
            if (!closed || entered > 0 || released) return;
            released = true;
        }
        Native.freeClient(handle);
    }

    Backend backend() {
        return backend;
    }

    private <T> CompletableFuture<T> start(int op, String service, Function<Answer, T> read, String s1, String s2,
                                           String s3, int i1, int i2, int i3, long l1) {
        byte[] b1 = arg(s1), b2 = arg(s2), b3 = arg(s3);
        Call<T> call = new Call<>(service, read, backend);
        long h;
        try {
            h = enter();
        } catch (IllegalStateException e) {
            call.failNow(e);
            throw e;
        }
        Call<?> outer = Backend.STARTING.get();
        Backend.STARTING.set(call);
        try {
            int rc = Native.start(h, op, b1, b2, b3, i1, i2, i3, l1, call, Answer.room());
            if (rc != 0) call.failNow(LvMetaException.of(rc, service, 0, "the call could not start", ""));
        } finally {
            Backend.STARTING.set(outer);
            leave();
        }
        return call;
    }

    /** Waits for a call; an interrupt cancels it. */
    private static <T> T join(CompletableFuture<T> call) {
        try {
            return call.get();
        } catch (InterruptedException e) {
            call.cancel(true);
            Thread.currentThread().interrupt();
            throw new TransportException(TransportException.TRANSPORT, "interrupted while waiting for the answer");
        } catch (CancellationException e) {
            throw new TransportException(TransportException.TRANSPORT, "call cancelled");
        } catch (ExecutionException e) {
            Throwable cause = e.getCause();
            if (cause instanceof RuntimeException r) throw r;
            if (cause instanceof Error err) throw err;
            throw new LvMetaException(TransportException.TRANSPORT, String.valueOf(cause));
        }
    }

    private static TitlePage page(Answer a) {
        return new TitlePage(a.titles, a.page, a.totalPages, a.totalResults, a.warnings);
    }

    private static OmdbTitle omdb(Answer a) {
        return new OmdbTitle(first(a, OMDB), a.runtime, a.votes, a.episodes);
    }

    private static Title first(Answer a, String service) {
        if (a.titles.isEmpty())
            throw new BadAnswerException(BadAnswerException.BAD_ANSWER, service + " answered without a title");
        return a.titles.get(0);
    }

    static byte[] arg(String s) {
        if (s != null && s.indexOf('\0') >= 0)
            throw ItunesSearch.invalid("text arguments must not hold a NUL character");
        return utf8(s);
    }

    static byte[] utf8(String s) {
        return s == null ? null : s.getBytes(StandardCharsets.UTF_8);
    }

    int timeoutMs() {
        return timeoutMs;
    }
}
