package com.tamrex.lvmeta;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Optional;
import java.util.OptionalInt;

/**
 * A media file's name matched to its film or show on TMDb.
 *
 * @param match the best match; empty when no title fits the name
 * @param confidence how sure the match is, from 0 to 1 (exactly 0 without a
 *     match): near 1 when one title fits the name and its year, below 0.8
 *     when another fits about as well
 * @param candidates up to 5 candidates, best first, the match among them first
 * @param failure in a {@link Scan}, why a name could not be identified (a request failed);
 *     always empty from {@link LvMeta#identify}, which throws instead
 */
public record Identification(Optional<Match> match, double confidence, List<Candidate> candidates,
                             Optional<String> failure) {
    /**
     * The film or show a name was matched to.
     *
     * @param tmdbId TMDb's id
     * @param mediaType "movie" or "tv"
     * @param title TMDb's title
     * @param year the release year (a show's first-air year), when known
     * @param season for a show, the season the name gives
     * @param episode for a show, the (lowest) episode the name gives
     * @param episodeTitle that episode's title, when the season lists it
     */
    public record Match(int tmdbId, String mediaType, String title, OptionalInt year, OptionalInt season,
                        OptionalInt episode, Optional<String> episodeTitle) {}

    /**
     * One title that came close.
     *
     * @param tmdbId TMDb's id
     * @param mediaType "movie" or "tv"
     * @param title TMDb's title
     * @param year the release year, when known
     * @param score how well it fits the name, from 0 to 1
     */
    public record Candidate(int tmdbId, String mediaType, String title, OptionalInt year, double score) {}

    /** Decodes the glue's packed identity; throws the failure of a name that failed. */
    static Identification decode(byte[] packed) {
        return decode(packed, true);
    }

    /** A scan's identity: a failed name is an identification with its failure. */
    static Identification decodeScanned(byte[] packed) {
        return decode(packed, false);
    }

    private static Identification decode(byte[] packed, boolean raise) {
        if (packed == null) throw new LvMetaException(LvMetaException.OUT_OF_MEMORY, "no room for the identification");
        ByteBuffer in = ByteBuffer.wrap(packed).order(ByteOrder.LITTLE_ENDIAN);
        int code = in.getInt();
        String error = Texts.safe(text(in));
        if (code != 0 && raise) throw LvMetaException.of(code, "TMDb", 0, error, "");
        Optional<String> failure = code != 0 ? Optional.of(error) : Optional.empty();
        boolean matched = in.getInt() != 0;
        int id = in.getInt();
        String mediaType = text(in), title = text(in);
        OptionalInt year = known(in.getInt()), season = known(in.getInt()), episode = known(in.getInt());
        String episodeTitle = text(in);
        double confidence = in.getInt() / 1e6;
        int n = in.getInt();
        List<Candidate> candidates = new ArrayList<>(n);
        for (int i = 0; i < n; i++) {
            int cid = in.getInt();
            String cType = text(in), cTitle = text(in);
            OptionalInt cYear = known(in.getInt());
            candidates.add(new Candidate(cid, cType, cTitle, cYear, in.getInt() / 1e6));
        }
        Optional<Match> match = matched
            ? Optional.of(new Match(id, mediaType, title, year, season, episode,
                                    episodeTitle.isEmpty() ? Optional.empty() : Optional.of(episodeTitle)))
            : Optional.empty();
        return new Identification(match, confidence, Immutable.list(candidates), failure);
    }

    private static OptionalInt known(int v) {
        return v >= 0 ? OptionalInt.of(v) : OptionalInt.empty();
    }

    private static String text(ByteBuffer in) {
        int len = in.getInt();
        byte[] b = new byte[len];
        in.get(b);
        return new String(b, StandardCharsets.UTF_8);
    }
}
