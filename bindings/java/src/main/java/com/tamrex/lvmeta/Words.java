package com.tamrex.lvmeta;

/**
 * The binding's own words for what the native library reports: a failure
 * by its code and service, and the library's warnings. The library's texts
 * name its C functions; a Java host sees these instead, and the library's
 * text stays at hand as {@link LvMetaException#libraryMessage()}.
 */
final class Words {
    private Words() {}

    /** A failure of {@code service} in the binding's words. */
    static String failure(int code, String service, long httpStatus, String library, String said) {
        String builderCall = service.equals("TMDb") ? "tmdbKey" : "omdbKey";
        String base = base(code, service, httpStatus, library, builderCall);
        boolean quoted = !said.isEmpty() && code != TransportException.TRANSPORT
            && code != InvalidArgumentException.INVALID_ARGUMENT;
        return quoted ? base + ": " + said : base;
    }

    private static String base(int code, String service, long httpStatus, String library, String builderCall) {
        return switch (code) {
            case KeyException.MISSING ->
                "no " + service + " key: pass one to LvMeta.builder()." + builderCall + "(...)";
            case KeyException.REJECTED -> service + " refused the key (HTTP " + httpStatus + ")";
            case RateLimitedException.RATE_LIMITED ->
                service + " is limiting requests (HTTP " + httpStatus + "); try again later";
            case ServiceException.HTTP -> service + " answered HTTP " + httpStatus;
            case BadAnswerException.BAD_ANSWER ->
                service + " answered with something other than the JSON expected";
            case NotFoundException.NOT_FOUND, NotFoundException.EMPTY -> service + " found nothing";
            case TransportException.TRANSPORT -> "cannot reach " + service + ": " + withoutPrefix(library);
            case TransportException.NO_BACKEND ->
                "no transport: choose one with LvMeta.builder().transport(...) or fakeRoutes()";
            case InvalidArgumentException.INVALID_ARGUMENT -> "invalid argument: " + withoutPrefix(library);
            case LvMetaException.OUT_OF_MEMORY -> "out of memory";
            default -> withoutPrefix(library);
        };
    }

    /** The library's warnings by their opening words, in the binding's words. */
    private static final String[][] WARNINGS = {
        {"itunes_search: limit ", "iTunes gives at most 200 results: limit # taken as 200"},
        {"discover_tv: include_adult", "adult titles included"},
        {"results cut at ", "only the first # results are kept"},
    };

    /** A warning of the library in the binding's words (unknown ones as they are). */
    static String warning(String library) {
        for (String[] w : WARNINGS) {
            if (!library.startsWith(w[0])) continue;
            String rest = library.substring(w[0].length());
            int digits = 0;
            while (digits < rest.length() && Character.isDigit(rest.charAt(digits))) digits++;
            return w[1].replace("#", rest.substring(0, digits));
        }
        return library;
    }

    /** The text after the library's "operation: " or "transport: " opening. */
    private static String withoutPrefix(String library) {
        int colon = library.indexOf(": ");
        boolean prefixed = colon > 0 && library.substring(0, colon).matches("[a-z_]+");
        return prefixed ? library.substring(colon + 2) : library;
    }
}
