package com.tamrex.lvmeta;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.time.Duration;
import java.util.concurrent.CompletableFuture;
import java.util.function.Supplier;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** The binding against transports and answers that mean harm. */
class HostileTransportTest {
    private static final String KEY = "hostile-key-5e11";

    private static String omdbWithVotes(String votes) {
        return "{\"Response\":\"True\",\"Title\":\"x\",\"imdbID\":\"tt1\",\"Type\":\"movie\",\"Year\":\"2001\","
            + "\"imdbVotes\":\"" + votes + "\"}";
    }

    static Stream<Arguments> votes() {
        return Stream.of(
            Arguments.of("1,234", 1234L),
            Arguments.of("9,223,372,036,854,775,807", Long.MAX_VALUE),
            Arguments.of("9,300,000,000,000,000,000", Long.MAX_VALUE),
            Arguments.of("99,999,999,999,999,999,999", Long.MAX_VALUE));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("votes")
    void voteCountsPastLongAreCappedNeverNegative(String votes, long expected) {
        Fetch t = url -> Response.of(200, omdbWithVotes(votes));
        try (LvMeta meta = LvMeta.builder().omdbKey(KEY).transport(t).politeness(Politeness.off()).build()) {
            assertEquals(expected, meta.omdbByImdb("tt1").imdbVotes().getAsLong());
        }
    }

    static Stream<Arguments> nulTexts() {
        return Stream.<Arguments>of(
            Arguments.of("tmdb key", (Supplier<LvMeta.Builder>) () -> LvMeta.builder().tmdbKey("abc\0DEF"),
                         "must not hold a NUL character"),
            Arguments.of("omdb key", (Supplier<LvMeta.Builder>) () -> LvMeta.builder().omdbKey("abc\0DEF"),
                         "must not hold a NUL character"),
            Arguments.of("language", (Supplier<LvMeta.Builder>) () -> LvMeta.builder().language("de\0DE"),
                         "is no language tag"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("nulTexts")
    void keysAndLanguagesWithNulAreRefusedLikeOtherTexts(String name, Supplier<LvMeta.Builder> build, String why) {
        InvalidArgumentException e = assertThrows(InvalidArgumentException.class, build::get);
        assertTrue(e.getMessage().contains(why), e.getMessage());
        assertFalse(e.getMessage().contains("DEF"), e.getMessage());
    }

    static Stream<Arguments> politeness() {
        return Stream.of(Arguments.of("polite", Politeness.defaults()), Arguments.of("off", Politeness.off()));
    }

    // A transport whose answer never comes: the call ends at the client's
    // timeout, and the transport's future is cancelled.
    @ParameterizedTest(name = "{0}")
    @MethodSource("politeness")
    void theTimeoutEndsARequestThatIsNeverAnswered(String name, Politeness manners) {
        CompletableFuture<Response> never = new CompletableFuture<>();
        try (LvMeta meta = LvMeta.builder().tmdbKey(KEY).timeout(Duration.ofMillis(100))
                                 .transport(request -> never).politeness(manners).build()) {
            TransportException e = assertThrows(TransportException.class, () -> meta.tvDetail(1399));
            assertTrue(e.getMessage().contains("no answer within 100 ms"), e.getMessage());
            assertTrue(never.isCancelled());
        }
    }

    // Whatever a transport or an answer repeats of the request, no message
    // of the binding shows the key: the masking is the tool's own.
    @Test
    void keysEchoedInMessagesAreMasked() {
        Fetch echoing = url -> {
            throw new IOException("GET " + url + " refused; your key " + KEY + " is wrong");
        };
        try (LvMeta meta = LvMeta.builder().tmdbKey(KEY).transport(echoing).politeness(Politeness.off()).build()) {
            TransportException e = assertThrows(TransportException.class, () -> meta.tvDetail(1399));
            assertFalse(e.getMessage().contains(KEY), e.getMessage());
            assertTrue(e.getMessage().contains("api_key=***"), e.getMessage());
            assertTrue(e.getMessage().contains("your key *** is wrong"), e.getMessage());
        }
        assertEquals("a *** b", Texts.safe("a " + KEY + " b"));
        assertEquals("x ? y", Texts.safe("x \u001b y"));
    }
}
