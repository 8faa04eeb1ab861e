package com.tamrex.lvmeta;

import java.util.Objects;
import java.util.Optional;
import java.util.OptionalInt;

/**
 * One result row, whichever service sent it. Values the service did not
 * give are empty {@link Optional}s (never empty strings, never -1).
 *
 * @param source the service that made the row: "TMDB", "OMDB" or "ITUNES"
 * @param id the service's own id of the item
 * @param imdbId the IMDb id ("tt...")
 * @param title the display title
 * @param originalTitle the title in its original language
 * @param overview the synopsis or description
 * @param mediaType the kind of item in the service's words ("movie", "tv", "podcast"...)
 * @param posterPath a TMDb image path (see {@link LvMeta#imageUrl}) or a full image URL
 * @param backdropPath a TMDb image path of the backdrop
 * @param feedUrl a podcast's feed URL (iTunes)
 * @param year the release or first-air year
 * @param ratingPermille the rating in thousandths of a 10-point scale (8.4 is 840); TMDb gives 0
 *     for a title nobody voted on
 * @param popularityPermille the popularity as the service scales it (TMDb: popularity x 10)
 */
public record Title(String source, String id, Optional<String> imdbId, String title,
                    Optional<String> originalTitle, Optional<String> overview,
                    Optional<String> mediaType, Optional<String> posterPath,
                    Optional<String> backdropPath, Optional<String> feedUrl, OptionalInt year,
                    OptionalInt ratingPermille, OptionalInt popularityPermille) {
    /**
     * Checks that no component is null.
     * @param source see {@link #source()}
     * @param id see {@link #id()}
     * @param imdbId see {@link #imdbId()}
     * @param title see {@link #title()}
     * @param originalTitle see {@link #originalTitle()}
     * @param overview see {@link #overview()}
     * @param mediaType see {@link #mediaType()}
     * @param posterPath see {@link #posterPath()}
     * @param backdropPath see {@link #backdropPath()}
     * @param feedUrl see {@link #feedUrl()}
     * @param year see {@link #year()}
     * @param ratingPermille see {@link #ratingPermille()}
     * @param popularityPermille see {@link #popularityPermille()}
     */
    public Title {
        Objects.requireNonNull(source);
        Objects.requireNonNull(id);
        Objects.requireNonNull(imdbId);
        Objects.requireNonNull(title);
        Objects.requireNonNull(originalTitle);
        Objects.requireNonNull(overview);
        Objects.requireNonNull(mediaType);
        Objects.requireNonNull(posterPath);
        Objects.requireNonNull(backdropPath);
        Objects.requireNonNull(feedUrl);
        Objects.requireNonNull(year);
        Objects.requireNonNull(ratingPermille);
        Objects.requireNonNull(popularityPermille);
    }
}
