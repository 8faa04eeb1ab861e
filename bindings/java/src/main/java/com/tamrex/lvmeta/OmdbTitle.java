package com.tamrex.lvmeta;

import java.util.List;
import java.util.Objects;
import java.util.OptionalInt;
import java.util.OptionalLong;

/**
 * An OMDb title (a film, a series, an episode or a season, typed as the
 * library reads it) with the numbers read from its answer.
 *
 * @param title the title's row
 * @param runtimeMinutes the running time from "Runtime"
 * @param imdbVotes the IMDb vote count from "imdbVotes", empty when OMDb gives none ("N/A")
 * @param episodes a season's episodes (number, title, release date, rating, IMDb id); empty for
 *     another title
 */
public record OmdbTitle(Title title, OptionalInt runtimeMinutes, OptionalLong imdbVotes,
                        List<Details.EpisodeInfo> episodes) {
    /**
     * Checks that no component is null.
     * @param title see {@link #title()}
     * @param runtimeMinutes see {@link #runtimeMinutes()}
     * @param imdbVotes see {@link #imdbVotes()}
     * @param episodes see {@link #episodes()}
     */
    public OmdbTitle {
        Objects.requireNonNull(title);
        Objects.requireNonNull(runtimeMinutes);
        Objects.requireNonNull(imdbVotes);
        episodes = Immutable.list(episodes);
    }
}
