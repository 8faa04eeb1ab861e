package com.tamrex.lvmeta;

/** The service answered with a status outside 200-299 that has no class of its own. */
public final class ServiceException extends LvMetaException {
    private static final long serialVersionUID = 1L;

    /** The service's status was an error. */
    public static final int HTTP = -2;

    ServiceException(int code, String message) {
        super(code, message);
    }
}
