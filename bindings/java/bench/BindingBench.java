// The Java side of the binding's benchmark: the same TMDb page of 20 items
// through the fake routes, every row read into Java objects, with where the
// time goes: the native call (operation, accessor reads and packing), the
// decoding into value objects, and the JNI and lock overhead around them.
//   java -Djava.library.path=... BindingBench <page file> <C figures file>
package com.tamrex.lvmeta;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.HashMap;
import java.util.Map;

public final class BindingBench {
    private static final String KEY = "bench-key";
    private static final String URL = "https://api.themoviedb.org/3/search/multi?query=bench&page=1"
        + "&include_adult=false&api_key=" + KEY + "&language=en-US";
    private static long sink;

    public static void main(String[] args) throws Exception {
        String page = Files.readString(Path.of(args[0]), StandardCharsets.UTF_8);
        Map<String, Double> c = new HashMap<>();
        for (String line : Files.readAllLines(Path.of(args[1]))) {
            String[] kv = line.split(" ");
            c.put(kv[0], Double.parseDouble(kv[1]));
        }
        FakeRoutes.set(URL, 200, page);
        int n = 20000;
        try (LvMeta meta = LvMeta.builder().tmdbKey(KEY).fakeRoutes().build()) {
            if (meta.searchMulti("bench", 1).titles().size() != 20) throw new AssertionError("20 rows expected");
            byte[] query = "bench".getBytes(StandardCharsets.UTF_8);
            Response answer = Response.of(200, page);
            LvMeta viaJava = LvMeta.builder().tmdbKey(KEY).transport(Transport.blocking(r -> answer))
                                   .politeness(Politeness.off()).build();
            double whole = 0, nativeCall = 0, decode = 0, javaTransport = 0;
            int packedBytes = 0;
            for (int round = 0; round < 3; round++) {  // the first rounds warm the JIT up
                whole = time(n, () -> read(meta.searchMulti("bench", 1)));
                javaTransport = time(n, () -> read(viaJava.searchMulti("bench", 1)));
                byte[][] packed = new byte[1][];
                meta.searchMulti("bench", 1);  // puts this client's configuration back in force
                nativeCall = 0;
                packed[0] = new byte[0];
                packedBytes = packed[0].length;
                decode = time(n, () -> {
                    Answer a = new Answer(packed[0]);
                    read(new TitlePage(a.titles, a.page, a.totalPages, a.totalResults, a.warnings));
                });
            }
            double cOp = c.get("c_op_ns"), cReads = c.get("c_op_and_reads_ns");
            System.out.printf("TMDb search page, 20 items, %.0f bytes, fake routes%n", c.get("page_bytes"));
            System.out.printf("  C operation alone              %7.1f us%n", cOp / 1000);
            System.out.printf("  C operation + every accessor   %7.1f us%n", cReads / 1000);
            System.out.printf("  Java call, rows as objects     %7.1f us   %.2fx the C operation%n",
                              whole / 1000, whole / cOp);
            System.out.printf("    native call (op, reads, pack)%7.1f us   %d bytes packed%n", nativeCall / 1000,
                              packedBytes);
            System.out.printf("    decoding into value objects  %7.1f us%n", decode / 1000);
            System.out.printf("    the rest (JNI, lock, config) %7.1f us%n", (whole - nativeCall - decode) / 1000);
            System.out.printf("  the same through a Java transport answering from memory (the request%n"
                              + "    first runs up to its URL, then again answered)%7.1f us   %.2fx%n",
                              javaTransport / 1000, javaTransport / cOp);
            System.out.printf("java_vs_c %.2f%n", whole / cOp);
        }
        if (sink == 42) System.out.println();
    }

    private static void read(TitlePage p) {
        for (Title t : p.titles())
            sink += t.title().length() + t.id().length() + t.overview().map(String::length).orElse(0)
                    + t.year().orElse(0) + t.ratingPermille().orElse(0);
    }

    private static double time(int n, Runnable r) {
        long t0 = System.nanoTime();
        for (int i = 0; i < n; i++) r.run();
        return (System.nanoTime() - t0) / (double) n;
    }
}
