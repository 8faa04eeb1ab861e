package com.tamrex.lvmeta;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Objects;
import java.util.Optional;
import java.util.OptionalInt;

/**
 * What a media file's name says, as the library's name parser reads it: film or episode,
 * title, year, season, episodes and the ids the name carries. A name may be a path; its
 * folders inform the parse ("Show/Season 2/03 - Title.mkv", "Movies/Heat (1995)/heat.mkv").
 *
 * @param input the name as given
 * @param type "movie" or "episode"; empty when the name gives no title at all
 * @param title the title (for an episode the series' title), release tags and the year removed
 * @param year the year the name or a "Title (Year)" folder gives
 * @param season the season from the name or a "Season 2" folder; empty when neither gives one
 * @param episodes every episode the name gives, ascending, ranges expanded; empty for a film
 *     or a season pack
 * @param tmdbId the id of a "{tmdb-N}", "[tmdbid-N]", "[tmdb-N]" or "[tmdbid=N]" hint
 * @param imdbId an IMDb id in the name ("tt0133093")
 */
public record ParsedName(String input, Optional<String> type, Optional<String> title,
                         OptionalInt year, OptionalInt season, List<Integer> episodes,
                         OptionalInt tmdbId, Optional<String> imdbId) {
    /**
     * Checks that no member is null and keeps an unmodifiable copy of the episodes.
     * @param input see {@link #input()}
     * @param type see {@link #type()}
     * @param title see {@link #title()}
     * @param year see {@link #year()}
     * @param season see {@link #season()}
     * @param episodes see {@link #episodes()}
     * @param tmdbId see {@link #tmdbId()}
     * @param imdbId see {@link #imdbId()}
     */
    public ParsedName {
        Objects.requireNonNull(input);
        Objects.requireNonNull(type);
        Objects.requireNonNull(title);
        Objects.requireNonNull(year);
        Objects.requireNonNull(season);
        episodes = Immutable.list(episodes);
        Objects.requireNonNull(tmdbId);
        Objects.requireNonNull(imdbId);
    }

    /**
     * The lowest of the episodes.
     * @return the first of {@link #episodes()}, empty when there is none
     */
    public OptionalInt episode() {
        return episodes.isEmpty() ? OptionalInt.empty() : OptionalInt.of(episodes.get(0));
    }

    /**
     * Parses one file name or path; no network, no key, no client needed, and safe from any
     * thread. A name that gives nothing parses too, with every field empty.
     *
     * @param name the name, "/" and "\" both separating folders
     * @return the parse
     * @throws NullPointerException when name is null
     * @throws OutOfMemoryError when the library has no room for the result
     */
    public static ParsedName parse(String name) {
        Objects.requireNonNull(name, "name");
        byte[] packed = Native.parseName(name.getBytes(StandardCharsets.UTF_8));
        if (packed == null) throw new OutOfMemoryError("no room for the name's parse");
        ByteBuffer in = ByteBuffer.wrap(packed).order(ByteOrder.LITTLE_ENDIAN);
        Optional<String> type = text(in);
        Optional<String> title = text(in);
        OptionalInt year = number(in.getInt());
        OptionalInt season = number(in.getInt());
        int count = in.getInt();
        List<Integer> episodes = new ArrayList<>(count);
        for (int i = 0; i < count; i++) episodes.add(in.getInt());
        OptionalInt tmdbId = number(in.getInt());
        Optional<String> imdbId = text(in);
        return new ParsedName(name, type, title, year, season, episodes, tmdbId, imdbId);
    }

    private static Optional<String> text(ByteBuffer in) {
        byte[] bytes = new byte[in.getInt()];
        in.get(bytes);
        return bytes.length == 0 ? Optional.empty() : Optional.of(new String(bytes, StandardCharsets.UTF_8));
    }

    private static OptionalInt number(int v) {
        return v < 0 ? OptionalInt.empty() : OptionalInt.of(v);
    }
}
