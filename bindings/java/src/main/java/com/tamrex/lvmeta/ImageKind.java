package com.tamrex.lvmeta;

/** The kinds of TMDb image, each with its own published sizes. */
public enum ImageKind {
    /** Posters of films, shows and seasons. */
    POSTER,
    /** Backdrops. */
    BACKDROP,
    /** Episode stills. */
    STILL,
    /** People's profile pictures. */
    PROFILE,
    /** Logos. */
    LOGO
}
