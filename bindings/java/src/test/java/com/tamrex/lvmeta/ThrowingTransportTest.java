package com.tamrex.lvmeta;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.io.IOException;
import java.util.function.Supplier;
import java.util.stream.Stream;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** Whatever a transport throws ends that one operation as a transport failure. */
class ThrowingTransportTest {
    static Stream<Arguments> throwables() {
        String keyed = "failed GET " + Samples.tmdb("/tv/1399");
        return Stream.of(
            Arguments.of("IOException naming the URL", (Supplier<Throwable>) () -> new IOException(keyed),
                         "cannot reach TMDb: java.io.IOException: failed GET"),
            Arguments.of("unchecked exception", (Supplier<Throwable>) () -> new IllegalStateException("bad state"),
                         "cannot reach TMDb: java.lang.IllegalStateException: bad state"),
            Arguments.of("Error", (Supplier<Throwable>) () -> new AssertionError("broken"),
                         "cannot reach TMDb: java.lang.AssertionError: broken"),
            Arguments.of("OutOfMemoryError", (Supplier<Throwable>) () -> new OutOfMemoryError("heap"),
                         "cannot reach TMDb: java.lang.OutOfMemoryError: heap"),
            Arguments.of("StackOverflowError", (Supplier<Throwable>) StackOverflowError::new,
                         "cannot reach TMDb: java.lang.StackOverflowError"),
            Arguments.of("exception whose message throws", (Supplier<Throwable>) Hostile::new,
                         "cannot reach TMDb: com.tamrex.lvmeta.ThrowingTransportTest$Hostile"),
            Arguments.of("null answer", null, "cannot reach TMDb: java.io.IOException: transport returned no answer"));
    }

    static final class Hostile extends RuntimeException {
        private static final long serialVersionUID = 1L;

        @Override
        public String getMessage() {
            throw new IllegalStateException("no message today");
        }
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("throwables")
    void endsTheOperationAndTheNextOneWorks(String name, Supplier<Throwable> thrown, String message) {
        boolean[] fail = {true};
        Fetch t = url -> {
            if (!fail[0]) return Response.of(200, Samples.read("tmdb_tv_details_1399.json"));
            if (thrown == null) return null;
            Throwable e = thrown.get();
            if (e instanceof IOException io) throw io;
            if (e instanceof RuntimeException r) throw r;
            throw (Error) e;
        };
        try (LvMeta meta = LvMeta.builder().tmdbKey(Samples.KEY).transport(t).politeness(Politeness.off()).build()) {
            TransportException e = assertThrows(TransportException.class, () -> meta.tvDetail(1399));
            assertEquals(TransportException.TRANSPORT, e.code());
            assertEquals(message, e.getMessage().replaceAll("(failed GET).*", "$1"));
            assertFalse(e.getMessage().contains(Samples.KEY), e.getMessage());
            fail[0] = false;
            assertEquals(9, meta.tvDetail(1399).seasons().size());
        }
    }
}
