package com.tamrex.lvmeta;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.Optional;

/**
 * What the library knows of a service, for a transport to keep its manners
 * by: its name, base URL and host, the rate it allows and the statuses with
 * which it asks to come back later. Read from the library, never kept twice.
 *
 * @param id the library's id of the service
 * @param name "TMDb", "OMDb" or "iTunes"
 * @param base every request URL starts with it
 * @param host the host of {@code base}
 * @param rateRequests at most this many requests in any {@code ratePeriod}; 0 when the
 *     service states no limit
 * @param ratePeriod the period of the limit (zero without one)
 * @param busyStatuses the statuses that mean "come back later"
 */
public record Service(int id, String name, String base, String host, int rateRequests, Duration ratePeriod,
                      List<Integer> busyStatuses) {
    /** The library's ids of TMDb, OMDb and iTunes. */
    static final int TMDB = 1, OMDB = 2, ITUNES = 3;

    private static final Service[] KNOWN = load();

    /**
     * Copies the statuses.
     * @param id see {@link #id()}
     * @param name see {@link #name()}
     * @param base see {@link #base()}
     * @param host see {@link #host()}
     * @param rateRequests see {@link #rateRequests()}
     * @param ratePeriod see {@link #ratePeriod()}
     * @param busyStatuses see {@link #busyStatuses()}
     */
    public Service {
        busyStatuses = Immutable.list(busyStatuses);
    }

    /** @return TMDb, OMDb and iTunes, as the library describes them */
    public static List<Service> all() {
        List<Service> out = new ArrayList<>();
        for (Service s : KNOWN)
            if (s != null) out.add(s);
        return Immutable.list(out);
    }

    /** @return whether the service states a rate limit */
    public boolean limited() {
        return rateRequests > 0 && !ratePeriod.isZero();
    }

    static Optional<Service> of(int id) {
        return id > 0 && id < KNOWN.length ? Optional.ofNullable(KNOWN[id]) : Optional.empty();
    }

    private static Service[] load() {
        Service[] known = new Service[ITUNES + 1];
        for (int id = TMDB; id <= ITUNES; id++) {
            byte[] packed = Native.service(id);
            if (packed == null) continue;
            ByteBuffer in = ByteBuffer.wrap(packed).order(ByteOrder.LITTLE_ENDIAN);
            int got = in.getInt();
            String name = text(in), base = text(in), host = text(in);
            int requests = in.getInt();
            long periodMs = in.getLong();
            int n = in.getInt();
            List<Integer> busy = new ArrayList<>(n);
            for (int i = 0; i < n; i++) busy.add((int) in.getLong());
            known[id] = new Service(got, name, base, host, requests, Duration.ofMillis(Math.max(0, periodMs)), busy);
        }
        return known;
    }

    private static String text(ByteBuffer in) {
        byte[] b = new byte[in.getInt()];
        in.get(b);
        return new String(b, StandardCharsets.UTF_8);
    }
}
