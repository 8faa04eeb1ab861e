package com.tamrex.lvmeta;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.lang.management.MemoryMXBean;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import org.junit.jupiter.api.Test;

/**
 * Many calls mixing the fake routes, a transport answering from memory, one
 * that throws, calls cancelled in flight and clients closed with calls in
 * flight: the native calls and clients, the glue's global references, the
 * heap after collection and the resident memory outside the JVM's pools must
 * end where they began. 5,000 calls here; the benchmark script runs 100,000
 * (-Dlvmeta.soak.calls).
 */
class SoakTest {
    private static final int CALLS = Integer.getInteger("lvmeta.soak.calls", 5_000);
    private static final int WARM_UP = Math.min(5_000, CALLS / 5);

    @Test
    void callsWithCancellationsLeaveNothingBehind() throws Exception {
        FakeRoutes.reset();
        Samples.Case search = Samples.ALL.get(0);
        FakeRoutes.set(search.url(), 200, Samples.read(search.file()));
        String show = Samples.read("tmdb_tv_details_1399.json");
        Response answer = Response.of(200, show);
        Transport memory = Transport.blocking(r -> answer);
        Fetch throwing = url -> {
            throw new IllegalStateException("down");
        };
        Transport never = r -> new CompletableFuture<>();
        int calls = Native.liveCalls(), refs = Native.globalRefs(), clients = Native.liveClients();
        long heap = 0, rss = 0;
        long started = System.nanoTime();
        try (LvMeta fake = LvMeta.builder().tmdbKey(Samples.KEY).fakeRoutes().build();
             LvMeta java = LvMeta.builder().tmdbKey(Samples.KEY).transport(memory).politeness(Politeness.off()).build();
             LvMeta broken = LvMeta.builder().tmdbKey(Samples.KEY).transport(throwing)
                                   .politeness(Politeness.off()).build()) {
            LvMeta hanging = LvMeta.builder().tmdbKey(Samples.KEY).transport(never).build();
            List<CompletableFuture<TvShow>> held = new ArrayList<>();
            for (int i = 0; i < CALLS; i++) {
                if (i == WARM_UP) {
                    heap = usedHeapAfterGc();
                    rss = nativeKb();
                }
                switch (i % 10) {
                    case 9 -> assertThrows(TransportException.class, () -> broken.tvDetail(1399));
                    case 1, 3, 5 -> assertEquals(9, java.tvDetail(1399).seasons().size());
                    case 7 -> assertTrue(hanging.tvDetailAsync(1399).cancel(true));
                    case 8 -> held.add(hanging.tvDetailAsync(1399));
                    default -> assertEquals(6, fake.searchMulti("game of thrones", 1).titles().size());
                }
                if (held.size() == 20) {
                    // A client closed with its calls in flight, and a new one.
                    hanging.close();
                    for (CompletableFuture<TvShow> f : held) assertTrue(f.isCompletedExceptionally());
                    held.clear();
                    hanging = LvMeta.builder().tmdbKey(Samples.KEY).transport(never).build();
                }
            }
            hanging.close();
        }
        double seconds = (System.nanoTime() - started) / 1e9;
        long heapGrowth = usedHeapAfterGc() - heap, rssGrowth = nativeKb() - rss;
        assertEquals(calls, Native.liveCalls(), "native calls in flight");
        assertEquals(clients, Native.liveClients(), "native clients");
        assertEquals(refs, Native.globalRefs(), "global references");
        assertTrue(heapGrowth < 8L << 20, "heap grew by " + heapGrowth + " bytes");
        assertTrue(rssGrowth < 8 * 1024, "memory outside the JVM's pools grew by " + rssGrowth + " KB");
        System.out.printf("%d calls in %.1f s: heap growth %d KB, native growth %d KB, live calls %d, "
                          + "global references %d%n", CALLS, seconds, heapGrowth >> 10, rssGrowth,
                          Native.liveCalls() - calls, Native.globalRefs() - refs);
    }

    private static long usedHeapAfterGc() throws InterruptedException {
        MemoryMXBean memory = ManagementFactory.getMemoryMXBean();
        for (int i = 0; i < 3; i++) {
            System.gc();
            Thread.sleep(20);
        }
        return memory.getHeapMemoryUsage().getUsed();
    }

    /** Resident memory that the JVM's heap and non-heap pools do not account for. */
    private static long nativeKb() throws IOException {
        long rss = 0;
        for (String line : Files.readAllLines(Path.of("/proc/self/status")))
            if (line.startsWith("VmRSS:")) rss = Long.parseLong(line.replaceAll("[^0-9]", ""));
        MemoryMXBean memory = ManagementFactory.getMemoryMXBean();
        long committed = memory.getHeapMemoryUsage().getCommitted()
            + memory.getNonHeapMemoryUsage().getCommitted();
        return rss - (committed >> 10);
    }
}
