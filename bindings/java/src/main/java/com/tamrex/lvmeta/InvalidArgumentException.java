package com.tamrex.lvmeta;

/** An argument is outside its domain (a page below 1, a required text missing). */
public final class InvalidArgumentException extends LvMetaException {
    private static final long serialVersionUID = 1L;

    /** An argument was refused. */
    public static final int INVALID_ARGUMENT = -10;

    InvalidArgumentException(int code, String message) {
        super(code, message);
    }
}
