package com.tamrex.lvmeta;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.util.ArrayList;
import java.util.List;
import java.util.Optional;
import java.util.OptionalInt;
import java.util.concurrent.Callable;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import org.junit.jupiter.api.Test;

/** File names through the glue: every field decoded, texts intact, no lock needed. */
class ParsedNameTest {
    @Test
    void everyFieldCrossesTheGlue() {
        ParsedName episode = ParsedName.parse("Shows\\Café Society\\Season 2\\Café.Society.S02E03-E05.720p.mkv");
        assertEquals(Optional.of("episode"), episode.type());
        assertEquals(Optional.of("Café Society"), episode.title());
        assertEquals(OptionalInt.empty(), episode.year());
        assertEquals(OptionalInt.of(2), episode.season());
        assertEquals(List.of(3, 4, 5), episode.episodes());
        assertEquals(OptionalInt.of(3), episode.episode());

        ParsedName film = ParsedName.parse("Joker (2019) [tmdbid-475557] tt7286456.mkv");
        assertEquals(new ParsedName("Joker (2019) [tmdbid-475557] tt7286456.mkv", Optional.of("movie"),
                Optional.of("Joker"), OptionalInt.of(2019), OptionalInt.empty(), List.of(),
                OptionalInt.of(475557), Optional.of("tt7286456")), film);
    }

    @Test
    void namesWithoutATitleAndBadInputs() {
        ParsedName nothing = ParsedName.parse("");
        assertEquals(Optional.empty(), nothing.type());
        assertEquals(Optional.empty(), nothing.title());
        assertEquals(OptionalInt.empty(), nothing.episode());
        // A NUL inside a Java string reaches the parser and shows as U+FFFD.
        assertEquals(Optional.of("Show\uFFFDName"), ParsedName.parse("Show\0Name.S01E01.mkv").title());
        assertEquals(1024, ParsedName.parse("a".repeat(1 << 20) + ".mkv").title().orElseThrow().length());
        assertThrows(NullPointerException.class, () -> ParsedName.parse(null));
    }

    @Test
    void threadsParseAtOnce() throws Exception {
        ExecutorService pool = Executors.newFixedThreadPool(4);
        try {
            List<Future<Integer>> wrong = new ArrayList<>();
            for (int t = 0; t < 4; t++) {
                Callable<Integer> work = () -> {
                    int bad = 0;
                    for (int i = 0; i < 2000; i++) {
                        ParsedName p = ParsedName.parse("Show.S01E" + (i % 90 + 1) + ".mkv");
                        if (p.episode().orElse(-1) != i % 90 + 1) bad++;
                    }
                    return bad;
                };
                wrong.add(pool.submit(work));
            }
            for (Future<Integer> f : wrong) assertEquals(0, f.get());
        } finally {
            pool.shutdown();
        }
    }
}
