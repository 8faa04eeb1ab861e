package com.tamrex.lvmeta;

/** The answer holds no match for the query. */
public final class NotFoundException extends LvMetaException {
    private static final long serialVersionUID = 1L;

    /** Nothing matched. */
    public static final int NOT_FOUND = -6;

    /** The answer was empty (reserved by the library). */
    public static final int EMPTY = -7;

    NotFoundException(int code, String message) {
        super(code, message);
    }
}
