package com.tamrex.lvmeta;

import java.util.regex.Pattern;

/**
 * How to ask for a title's details: a chain of languages in order of
 * preference (each text comes from the first language that has it; the
 * client's language when none is given) and, for a show, whether every
 * season's episodes come too. Immutable; each setter returns a changed copy
 * and refuses a bad value at once.
 *
 * <pre>{@code
 * meta.tv(1399, DetailsOptions.defaults().languages("fr-CA", "fr-FR", "en-US").withEpisodes())
 * }</pre>
 */
public final class DetailsOptions {
    /** The most languages a chain may hold. */
    public static final int MAX_LANGUAGES = 8;

    private static final Pattern TAG = Pattern.compile("[A-Za-z]{2,3}(-[A-Za-z0-9]{2,8})*");
    private static final DetailsOptions DEFAULTS = new DetailsOptions(null, false);

    final String languages;  // the chain as the library reads it; null for the client's
    final boolean episodes;

    private DetailsOptions(String languages, boolean episodes) {
        this.languages = languages;
        this.episodes = episodes;
    }

    /** @return the client's language, no episodes */
    public static DetailsOptions defaults() {
        return DEFAULTS;
    }

    /**
     * @param tags one to {@value #MAX_LANGUAGES} language tags ("fr-CA", "en")
     * @return a changed copy
     */
    public DetailsOptions languages(String... tags) {
        if (tags == null || tags.length == 0 || tags.length > MAX_LANGUAGES)
            throw ItunesSearch.invalid("languages: 1 to " + MAX_LANGUAGES + " language tags");
        StringBuilder chain = new StringBuilder();
        for (String tag : tags) {
            if (tag == null || !TAG.matcher(tag).matches())
                throw ItunesSearch.invalid("languages: \"" + Texts.safe(String.valueOf(tag)) + "\" is no language tag");
            if (chain.length() > 0) chain.append(',');
            chain.append(tag);
        }
        return new DetailsOptions(chain.toString(), episodes);
    }

    /** @return a changed copy that asks for every season's episodes (shows only; specials included) */
    public DetailsOptions withEpisodes() {
        return new DetailsOptions(languages, true);
    }

    /** Checks a chain given as one text ("fr-CA,en-US"), as the builder takes it. */
    static String chain(String text) {
        return DEFAULTS.languages(text.split(",", -1)).languages;
    }
}
