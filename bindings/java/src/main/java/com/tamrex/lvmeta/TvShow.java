package com.tamrex.lvmeta;

import java.util.List;
import java.util.Objects;
import java.util.Optional;

/**
 * A TMDb TV show with its seasons.
 *
 * @param show the show's row
 * @param seasons its seasons, in TMDb's order
 * @param lastAired the last aired episode, empty when TMDb names none
 */
public record TvShow(Title show, List<Season> seasons, Optional<Episode> lastAired) {
    /**
     * Copies the seasons.
     * @param show see {@link #show()}
     * @param seasons see {@link #seasons()}
     * @param lastAired see {@link #lastAired()}
     */
    public TvShow {
        Objects.requireNonNull(show);
        seasons = Immutable.list(seasons);
        Objects.requireNonNull(lastAired);
    }
}
