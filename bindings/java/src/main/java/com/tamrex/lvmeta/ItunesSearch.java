package com.tamrex.lvmeta;

/**
 * What to search the iTunes store for: a term, and optionally the media
 * (default "podcast"), the most rows (default 50; more than 200 is taken as
 * 200 with a warning) and the store's country (default "US"). Immutable;
 * each setter returns a changed copy and refuses a bad value at once.
 *
 * <pre>{@code
 * meta.itunesSearch(ItunesSearch.of("gruber").limit(20).country("GB"))
 * }</pre>
 */
public final class ItunesSearch {
    final String term, media, country;
    final int limit;

    private ItunesSearch(String term, String media, int limit, String country) {
        this.term = term;
        this.media = media;
        this.limit = limit;
        this.country = country;
    }

    /**
     * @param term the search text (not empty)
     * @return a search for it with the defaults
     */
    public static ItunesSearch of(String term) {
        return new ItunesSearch(text(term, "term"), null, 50, null);
    }

    /**
     * @param media the iTunes media: "podcast", "movie", "music"...
     * @return a changed copy
     */
    public ItunesSearch media(String media) {
        String m = text(media, "media");
        if (!m.chars().allMatch(c -> c >= 'a' && c <= 'z'))
            throw invalid("media must be an iTunes media name such as \"podcast\"");
        return new ItunesSearch(term, m, limit, country);
    }

    /**
     * @param limit the most rows, from 1
     * @return a changed copy
     */
    public ItunesSearch limit(int limit) {
        if (limit < 1) throw invalid("limit must be at least 1");
        return new ItunesSearch(term, media, limit, country);
    }

    /**
     * @param country the store's ISO 3166-1 alpha-2 code ("US", "de")
     * @return a changed copy
     */
    public ItunesSearch country(String country) {
        String c = text(country, "country");
        if (c.length() != 2 || !c.chars().allMatch(Character::isLetter))
            throw invalid("country must be a two-letter country code");
        return new ItunesSearch(term, media, limit, c);
    }

    private static String text(String s, String what) {
        if (s == null || s.isEmpty()) throw invalid(what + " must not be empty");
        if (s.indexOf('\0') >= 0) throw invalid(what + " must not hold a NUL character");
        return s;
    }

    static InvalidArgumentException invalid(String why) {
        return new InvalidArgumentException(InvalidArgumentException.INVALID_ARGUMENT, "invalid argument: " + why);
    }
}
