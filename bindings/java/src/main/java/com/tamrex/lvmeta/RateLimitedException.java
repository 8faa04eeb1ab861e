package com.tamrex.lvmeta;

/** The service asks to back off (429, or 403 from iTunes) after the binding's retries, if any. */
public final class RateLimitedException extends LvMetaException {
    private static final long serialVersionUID = 1L;

    /** The service asked to back off. */
    public static final int RATE_LIMITED = -4;

    /** The answer's Retry-After, as it came; "" without one. */
    private String retryAfter = "";

    RateLimitedException(int code, String message) {
        super(code, message);
    }

    /**
     * @return the answer's Retry-After header as the service sent it (delta seconds or an
     *     HTTP date), empty when it sent none
     */
    public java.util.Optional<String> retryAfter() {
        return retryAfter.isEmpty() ? java.util.Optional.empty() : java.util.Optional.of(retryAfter);
    }

    RateLimitedException withRetryAfter(String value) {
        retryAfter = Texts.safe(value);
        return this;
    }
}
