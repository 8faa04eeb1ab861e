package com.tamrex.lvmeta;

import java.util.Objects;
import java.util.Optional;

/**
 * One season of a TV show.
 *
 * @param number the season's number (0 is the specials)
 * @param posterPath the season's TMDb poster path
 */
public record Season(int number, Optional<String> posterPath) {
    /**
     * Checks that the poster is not null.
     * @param number see {@link #number()}
     * @param posterPath see {@link #posterPath()}
     */
    public Season {
        Objects.requireNonNull(posterPath);
    }
}
