package com.tamrex.lvmeta;

/** No HTTP answer arrived: the transport failed, timed out or threw, or no backend was installed. */
public final class TransportException extends LvMetaException {
    private static final long serialVersionUID = 1L;

    /** The transport got no answer. */
    public static final int TRANSPORT = -1;

    /** No backend was installed. */
    public static final int NO_BACKEND = -9;

    TransportException(int code, String message) {
        super(code, message);
    }
}
