package com.tamrex.lvmeta;

import java.util.Collections;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Optional;
import java.util.OptionalInt;
import java.util.OptionalLong;

/** What one operation left in the library, decoded from the glue's packed bytes. */
final class Answer {
    static final int DEFERRED = 1;

    final int code;
    final String error;
    final String deferredUrl;
    final long httpStatus;
    final List<Title> titles;
    final int page, totalPages, totalResults;
    final List<Season> seasons;
    final Optional<Episode> lastAired;
    final OptionalInt runtime;
    final OptionalLong votes;
    final List<String> warnings;

    private final ByteBuffer in;

    Answer(byte[] packed) {
        if (packed == null) throw new OutOfMemoryError("no room for the operation's results");
        in = ByteBuffer.wrap(packed).order(ByteOrder.LITTLE_ENDIAN);
        code = in.getInt();
        boolean deferred = code == DEFERRED;
        deferredUrl = deferred ? text() : null;
        error = deferred ? "" : text();
        // A probe that stopped at its request, or an operation the glue could
        // not run at all, leaves nothing more.
        if (deferred || !in.hasRemaining()) {
            httpStatus = 0;
            titles = Collections.emptyList();
            page = totalPages = totalResults = 0;
            seasons = Collections.emptyList();
            lastAired = Optional.empty();
            runtime = OptionalInt.empty();
            votes = OptionalLong.empty();
            warnings = Collections.emptyList();
            return;
        }
        httpStatus = in.getLong();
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
        int minutes = in.getInt();
        runtime = minutes >= 0 ? OptionalInt.of(minutes) : OptionalInt.empty();
        int votesCode = in.getInt();
        long count = in.getLong();
        votes = votesCode == 0 ? OptionalLong.of(count) : OptionalLong.empty();
        int w = in.getInt();
        List<String> ws = new ArrayList<>(w);
        for (int i = 0; i < w; i++) ws.add(Words.warning(Texts.safe(text())));
        warnings = Immutable.list(ws);
    }

    /** Throws the exception of a failed operation, which asked {@code service}. */
    Answer orThrow(String service) {
        if (code != 0) throw LvMetaException.of(code, service, httpStatus, error);
        return this;
    }

    private Title title() {
        String source = text(), id = text();
        Optional<String> imdb = optional(text());
        String name = text();
        Optional<String> original = optional(text()), overview = optional(text()),
            media = optional(text()), poster = optional(text()), backdrop = optional(text()),
            feed = optional(text());
        int year = in.getInt(), rating = in.getInt(), popularity = in.getInt();
        return new Title(source, id, imdb, name, original, overview, media, poster, backdrop,
                         feed, year > 0 ? OptionalInt.of(year) : OptionalInt.empty(),
                         known(rating), known(popularity));
    }

    private static OptionalInt known(int v) {
        return v >= 0 ? OptionalInt.of(v) : OptionalInt.empty();
    }

    private static Optional<String> optional(String s) {
        return s.isEmpty() ? Optional.empty() : Optional.of(s);
    }

    private String text() {
        int n = in.getInt();
        if (n == 0) return "";
        String s = new String(in.array(), in.position(), n, StandardCharsets.UTF_8);
        in.position(in.position() + n);
        return s;
    }
}
