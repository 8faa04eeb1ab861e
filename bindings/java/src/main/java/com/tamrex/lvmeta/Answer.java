package com.tamrex.lvmeta;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Optional;
import java.util.OptionalInt;
import java.util.OptionalLong;

/** One client call's result, decoded from the glue's packed bytes in the order it writes them. */
final class Answer {
    final int code;
    final String error;
    final long httpStatus;
    final String serviceMessage;
    final String retryAfter;
    final List<Title> titles;
    final int page, totalPages, totalResults;
    final List<Season> seasons;
    final Optional<Episode> lastAired;
    final OptionalInt runtime;
    final OptionalLong votes;
    /** The details' texts and numbers, lists, credits and seasons; null for another operation. */
    final Details.Parts details;
    final List<Details.EpisodeInfo> episodes;
    final Optional<Details.EpisodeInfo> nextEpisode;
    final ImageConfiguration images;
    final List<String> warnings;

    private final ByteBuffer in;

    /**
     * The array a thread lends the glue for the results delivered while it
     * is in the glue: it packs a result there when it fits, else into a new
     * array, which the thread keeps instead when it is at most KEPT bytes.
     */
    private static final ThreadLocal<byte[]> ROOM = ThreadLocal.withInitial(() -> new byte[64 << 10]);
    private static final int KEPT = 1 << 20;

    /** A text's length with this bit: its bytes are UTF-8 with some >= 0x80; without it, ASCII. */
    private static final int WIDE = 0x8000_0000;

    static byte[] room() {
        return ROOM.get();
    }

    /**
     * Decodes the first size bytes of packed, all at once: the array is
     * lent again for the next result on this thread.
     */
    Answer(byte[] packed, int size) {
        if (packed == null) throw new LvMetaException(LvMetaException.OUT_OF_MEMORY, "out of memory");
        if (packed.length > ROOM.get().length && packed.length <= KEPT) ROOM.set(packed);
        in = ByteBuffer.wrap(packed, 0, size).order(ByteOrder.LITTLE_ENDIAN);
        code = in.getInt();
        error = text();
        httpStatus = in.getLong();
        serviceMessage = text();
        retryAfter = text();
        int rows = in.getInt();
        List<Title> t = new ArrayList<>(rows);
        for (int i = 0; i < rows; i++) t.add(title());
        titles = Immutable.list(t);
        page = in.getInt();
        totalPages = in.getInt();
        totalResults = in.getInt();
        int n = in.getInt();
        List<Season> s = new ArrayList<>(n);
        for (int i = 0; i < n; i++) {
            int number = in.getInt();
            s.add(new Season(number, optional(text())));
        }
        seasons = Immutable.list(s);
        int lastSeason = in.getInt(), lastNumber = in.getInt();
        lastAired = lastSeason >= 0 && lastNumber >= 0
            ? Optional.of(new Episode(lastSeason, lastNumber)) : Optional.empty();
        runtime = integer(in.getInt());
        long v = in.getLong();
        votes = v >= 0 ? OptionalLong.of(v) : OptionalLong.empty();
        details = in.getInt() != 0 ? Details.Parts.read(this) : null;
        int e = in.getInt();
        List<Details.EpisodeInfo> eps = new ArrayList<>(e);
        for (int i = 0; i < e; i++) eps.add(episode());
        episodes = Immutable.list(eps);
        nextEpisode = in.getInt() == 1 ? Optional.of(episode()) : Optional.empty();
        images = ImageConfiguration.read(this);
        int w = in.getInt();
        List<String> ws = new ArrayList<>(w);
        for (int i = 0; i < w; i++) ws.add(Words.warning(Texts.safe(text())));
        warnings = Immutable.list(ws);
    }

    /** Throws the exception of a failed call, which asked {@code service}. */
    Answer orThrow(String service) {
        if (code == 0) return this;
        // A lookup of something the service does not have is "not found",
        // whatever the operation's own code says of the status.
        int c = code == ServiceException.HTTP && httpStatus == 404 ? NotFoundException.NOT_FOUND : code;
        LvMetaException e = LvMetaException.of(c, service, httpStatus, error, serviceMessage);
        if (e instanceof RateLimitedException limited) limited.withRetryAfter(retryAfter);
        throw e;
    }

    private Title title() {
        String source = text(), id = text();
        Optional<String> imdb = optional(text());
        String name = text();
        Optional<String> original = optional(text()), overview = optional(text()),
            media = optional(text()), poster = optional(text()), backdrop = optional(text()),
            feed = optional(text());
        OptionalInt year = integer(in.getLong()), rating = integer(in.getLong()),
            popularity = integer(in.getLong());
        return new Title(source, id, imdb, name, original, overview, media, poster, backdrop, feed, year, rating,
                         popularity);
    }

    private Details.EpisodeInfo episode() {
        Optional<String> name = optional(), overview = optional(), air = optional(), still = optional(),
            imdb = optional();
        OptionalInt season = integer(), number = integer(), runtimeMinutes = integer();
        long rating = in.getLong();
        OptionalLong voteCount = wide();
        in.getLong();  // the episode's id
        return new Details.EpisodeInfo(season, number, name, overview, air, still, imdb, runtimeMinutes,
                                       Details.scaled(rating, 100), voteCount);
    }

    // Readers of the packed parts, shared with Details.

    String text() {
        int head = in.getInt();
        if (head == 0) return "";
        int n = head & ~WIDE, at = in.position();
        String s = new String(in.array(), at, n, (head & WIDE) != 0 ? StandardCharsets.UTF_8
                                                                    : StandardCharsets.ISO_8859_1);
        in.position(at + n);
        return s;
    }

    Optional<String> optional() {
        return optional(text());
    }

    List<String> texts() {
        int n = in.getInt();
        if (n == 0) return Collections.emptyList();
        List<String> out = new ArrayList<>(n);
        for (int i = 0; i < n; i++) out.add(text());
        return Immutable.list(out);
    }

    OptionalInt integer() {
        return integer(in.getLong());
    }

    OptionalLong wide() {
        long v = in.getLong();
        return v >= 0 ? OptionalLong.of(v) : OptionalLong.empty();
    }

    long number() {
        return in.getLong();
    }

    int count() {
        return in.getInt();
    }

    static OptionalInt integer(long v) {
        return v >= 0 && v <= Integer.MAX_VALUE ? OptionalInt.of((int) v) : OptionalInt.empty();
    }

    static Optional<String> optional(String s) {
        return s.isEmpty() ? Optional.empty() : Optional.of(s);
    }
}
