package com.tamrex.lvmeta;

/** The service's key is missing (no key configured) or was rejected by the service (401). */
public final class KeyException extends LvMetaException {
    private static final long serialVersionUID = 1L;

    /** The service rejected the key. */
    public static final int REJECTED = -3;

    /** No key is configured for the service. */
    public static final int MISSING = -8;

    KeyException(int code, String message) {
        super(code, message);
    }
}
