package com.tamrex.lvmeta;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;

/**
 * Identifies many media file names at once and asks each question once: one
 * search per distinct title, year and type, one lookup per show season,
 * however many names share them. Made by {@link LvMeta#scan}; runs once.
 *
 * <pre>{@code
 * try (Scan scan = meta.scan(names)) {
 *     List<Identification> found = scan.run(8);  // in the order of names
 * }
 * }</pre>
 */
public final class Scan implements AutoCloseable {
    private final LvMeta client;
    private final List<String> names;
    private long requests = -1;
    private boolean ran;

    Scan(LvMeta client, List<String> names) {
        this.client = client;
        this.names = names;
    }

    /**
     * Identifies every name, {@code jobs} at a time, and waits for all of
     * them. A name whose requests failed throws nothing here: its entry is
     * then an {@link Identification} with no match and the candidates found
     * (use {@link LvMeta#identify} for a failure's exception).
     *
     * @param jobs how many names run at once, 1 to 64
     * @return one identification per name, in the order given
     * @throws IllegalStateException when the scan ran already or its client is closed
     */
    public synchronized List<Identification> run(int jobs) {
        if (jobs < 1 || jobs > 64) throw ItunesSearch.invalid("jobs must be from 1 to 64");
        if (ran) throw new IllegalStateException("a scan runs once");
        ran = true;
        long h = client.enter();
        Call<Void> scanRequests = new Call<>("TMDb", a -> null, client.backend());
        Call<?> outer = Backend.STARTING.get();
        Backend.STARTING.set(scanRequests);
        long scan = 0;
        try {
            scan = Native.scanNew(h);
            if (scan == 0) throw new LvMetaException(LvMetaException.OUT_OF_MEMORY, "out of memory");
            for (String name : names) {
                int rc = Native.scanAdd(scan, name.getBytes(StandardCharsets.UTF_8));
                if (rc != 0) throw LvMetaException.of(rc, "the name could not be added");
            }
            int rc = Native.scanRun(scan, jobs);
            if (rc != 0) throw LvMetaException.of(rc, "the scan could not run");
            List<Identification> out = new ArrayList<>(names.size());
            for (int i = 0; i < names.size(); i++) out.add(Identification.decodeScanned(Native.scanIdentity(scan, i)));
            requests = Native.scanRequests(scan);
            return Immutable.list(out);
        } finally {
            if (scan != 0) Native.scanFree(scan);
            Backend.STARTING.set(outer);
            client.leave();
            scanRequests.finish(null, 0);
        }
    }

    /** @return the requests the run made (searches, lookups and fallbacks); -1 before it ran */
    public synchronized long requests() {
        return requests;
    }

    /** Nothing native outlives {@link #run}: closing only marks the scan as used. */
    @Override
    public synchronized void close() {
        ran = true;
    }
}
