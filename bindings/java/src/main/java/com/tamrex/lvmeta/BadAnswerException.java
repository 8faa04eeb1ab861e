package com.tamrex.lvmeta;

/** The service's answer is not the JSON the operation expects. */
public final class BadAnswerException extends LvMetaException {
    private static final long serialVersionUID = 1L;

    /** The answer could not be read. */
    public static final int BAD_ANSWER = -5;

    BadAnswerException(int code, String message) {
        super(code, message);
    }
}
