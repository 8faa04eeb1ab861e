package com.tamrex.lvmeta;

import java.util.Objects;
import java.util.OptionalInt;
import java.util.OptionalLong;

/**
 * An OMDb title (a film, a series, an episode or a season) with the numbers
 * read from its answer.
 *
 * @param title the title's row
 * @param runtimeMinutes the running time from "Runtime"
 * @param imdbVotes the IMDb vote count from "imdbVotes", empty when there is none or it is 0
 */
public record OmdbTitle(Title title, OptionalInt runtimeMinutes, OptionalLong imdbVotes) {
    /**
     * Checks that no component is null.
     * @param title see {@link #title()}
     * @param runtimeMinutes see {@link #runtimeMinutes()}
     * @param imdbVotes see {@link #imdbVotes()}
     */
    public OmdbTitle {
        Objects.requireNonNull(title);
        Objects.requireNonNull(runtimeMinutes);
        Objects.requireNonNull(imdbVotes);
    }
}
