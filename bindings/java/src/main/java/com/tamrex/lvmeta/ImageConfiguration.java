package com.tamrex.lvmeta;

import java.util.Collections;
import java.util.EnumMap;
import java.util.List;
import java.util.Map;
import java.util.Optional;

/**
 * TMDb's image configuration: the secure base of every image URL and the
 * sizes published for each kind of image ("w92", ..., "original"), in
 * TMDb's order.
 *
 * @param secureBase the base ("https://image.tmdb.org/t/p/"), empty when the answer had none
 * @param sizes the sizes of each kind that the answer lists
 */
public record ImageConfiguration(Optional<String> secureBase, Map<ImageKind, List<String>> sizes) {
    /**
     * Copies the sizes.
     * @param secureBase see {@link #secureBase()}
     * @param sizes see {@link #sizes()}
     */
    public ImageConfiguration {
        EnumMap<ImageKind, List<String>> copy = new EnumMap<>(ImageKind.class);
        sizes.forEach((k, v) -> copy.put(k, Immutable.list(v)));
        sizes = Collections.unmodifiableMap(copy);
    }

    private static final ImageConfiguration NONE =
        new ImageConfiguration(Optional.empty(), new EnumMap<>(ImageKind.class));

    static ImageConfiguration read(Answer in) {
        Optional<String> base = in.optional();
        EnumMap<ImageKind, List<String>> sizes = null;
        for (ImageKind kind : ImageKind.values()) {
            List<String> listed = in.texts();
            if (listed.isEmpty()) continue;
            if (sizes == null) sizes = new EnumMap<>(ImageKind.class);
            sizes.put(kind, listed);
        }
        return base.isEmpty() && sizes == null ? NONE
            : new ImageConfiguration(base, sizes == null ? new EnumMap<>(ImageKind.class) : sizes);
    }
}
