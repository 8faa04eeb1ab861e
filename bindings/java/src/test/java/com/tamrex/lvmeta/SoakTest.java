package com.tamrex.lvmeta;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.lang.management.MemoryMXBean;
import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.Test;

/**
 * 100,000 operations, mixing the fake routes, a Java transport and a
 * transport that throws: the heap after collection, the resident memory
 * outside the JVM's own pools and the glue's global references must not grow.
 */
class SoakTest {
    private static final int OPERATIONS = 100_000, WARM_UP = 5_000;

    @Test
    void hundredThousandOperations() throws Exception {
        FakeRoutes.reset();
        Samples.Case search = Samples.ALL.get(0);
        FakeRoutes.set(search.url(), 200, Samples.read(search.file()));
        String show = Samples.read("tmdb_tv_details_1399.json");
        Fetch memory = url -> Response.of(200, show);
        Fetch throwing = url -> {
            throw new IllegalStateException("down");
        };
        int refs = Native.globalRefs();
        long heap = 0, rss = 0;
        try (LvMeta fake = LvMeta.builder().tmdbKey(Samples.KEY).fakeRoutes().build();
             LvMeta java = LvMeta.builder().tmdbKey(Samples.KEY).transport(memory)
                                 .politeness(Politeness.off()).build();
             LvMeta broken = LvMeta.builder().tmdbKey(Samples.KEY).transport(throwing)
                                   .politeness(Politeness.off()).build()) {
            for (int i = 0; i < OPERATIONS; i++) {
                if (i == WARM_UP) {
                    heap = usedHeapAfterGc();
                    rss = nativeKb();
                }
                switch (i % 10) {
                    case 9 -> assertThrows(TransportException.class, () -> broken.tvDetail(1399));
                    case 1, 3, 5, 7 -> assertEquals(9, java.tvDetail(1399).seasons().size());
                    default -> assertEquals(6, fake.searchMulti("game of thrones", 1).titles().size());
                }
            }
        }
        long heapGrowth = usedHeapAfterGc() - heap, rssGrowth = nativeKb() - rss;
        assertEquals(refs, Native.globalRefs(), "global references");
        assertTrue(heapGrowth < 8L << 20, "heap grew by " + heapGrowth + " bytes");
        assertTrue(rssGrowth < 8 * 1024, "memory outside the JVM's pools grew by " + rssGrowth + " KB");
        System.out.printf("heap growth %d KB, native growth %d KB%n", heapGrowth >> 10, rssGrowth);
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
