package com.tamrex.lvmeta;

import java.util.regex.Pattern;

/** Masking of keys and control characters in texts that reach a message. */
final class Texts {
    private Texts() {}

    private static final Pattern KEY = Pattern.compile("(api_?key=)[^&\\s]*");
    private static final Pattern CONTROL = Pattern.compile("\\p{Cntrl}");
    private static final int MAX = 1023;

    /** {@code text} with key values masked, control characters replaced and its length bounded. */
    static String safe(String text) {
        if (text == null) return "";
        String masked = KEY.matcher(text).replaceAll("$1***");
        masked = CONTROL.matcher(masked).replaceAll("?");
        return masked.length() > MAX ? masked.substring(0, MAX) : masked;
    }

    /** A throwable as a safe one-line text: its class and its masked message. */
    static String describe(Throwable t) {
        String message = t.getMessage();
        String name = t.getClass().getName();
        return safe(message == null || message.isEmpty() ? name : name + ": " + message);
    }
}
