package com.tamrex.lvmeta;

import java.nio.charset.StandardCharsets;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.regex.Pattern;

/** Masking of keys and control characters in texts that reach a message. */
final class Texts {
    private Texts() {}

    private static final Pattern CONTROL = Pattern.compile("\\p{Cntrl}");
    private static final int MAX = 1023;
    private static final int MOST_KEYS = 16;

    /** The keys of every client built so far: any of them may be echoed. */
    private static final CopyOnWriteArrayList<byte[]> KEYS = new CopyOnWriteArrayList<>();

    /** Adds a client's key to the ones every message is masked with. */
    static void addSecret(String key) {
        if (key == null || key.isEmpty()) return;
        byte[] bytes = key.getBytes(StandardCharsets.UTF_8);
        for (byte[] k : KEYS)
            if (java.util.Arrays.equals(k, bytes)) return;
        // The newest keys count: the glue masks with the first few.
        KEYS.add(0, bytes);
        while (KEYS.size() > MOST_KEYS) KEYS.remove(KEYS.size() - 1);
    }

    /** {@code text} with key values masked, control characters replaced and its length bounded. */
    static String safe(String text) {
        if (text == null) return "";
        byte[] masked = Native.mask(text.getBytes(StandardCharsets.UTF_8), KEYS.toArray(new byte[0][]));
        if (masked == null) return "[text not shown: out of memory]";
        String shown = CONTROL.matcher(new String(masked, StandardCharsets.UTF_8)).replaceAll("?");
        return shown.length() > MAX ? shown.substring(0, MAX) : shown;
    }

    /** A throwable as a safe one-line text: its class and its masked message. */
    static String describe(Throwable t) {
        String message = t.getMessage();
        String name = t.getClass().getName();
        return safe(message == null || message.isEmpty() ? name : name + ": " + message);
    }
}
