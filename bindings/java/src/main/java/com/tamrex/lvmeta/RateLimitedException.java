package com.tamrex.lvmeta;

/** The service asks to back off (429, or 403 from iTunes) after the binding's retries, if any. */
public final class RateLimitedException extends LvMetaException {
    private static final long serialVersionUID = 1L;

    /** The service asked to back off. */
    public static final int RATE_LIMITED = -4;

    RateLimitedException(int code, String message) {
        super(code, message);
    }
}
