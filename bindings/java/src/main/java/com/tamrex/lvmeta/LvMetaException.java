package com.tamrex.lvmeta;

/**
 * A failed operation: the library's result code and its last error text,
 * with key values masked ({@code api_key=***}) and control characters
 * replaced. The subclass tells the kind of failure; this class itself is
 * thrown only for the library's out-of-memory code (-11).
 */
public class LvMetaException extends RuntimeException {
    private static final long serialVersionUID = 1L;

    /** The library's code when memory runs out. */
    public static final int OUT_OF_MEMORY = -11;

    /** The library's result code. */
    private final int code;

    /**
     * @param code the library's result code (negative)
     * @param message the library's error text
     */
    public LvMetaException(int code, String message) {
        super(Texts.safe(message));
        this.code = code;
    }

    /** @return the library's result code, a negative number such as -6 for "not found" */
    public int code() {
        return code;
    }

    /** The exception of the class that {@code code} belongs to. */
    static LvMetaException of(int code, String message) {
        return switch (code) {
            case TransportException.TRANSPORT, TransportException.NO_BACKEND ->
                new TransportException(code, message);
            case ServiceException.HTTP -> new ServiceException(code, message);
            case KeyException.REJECTED, KeyException.MISSING -> new KeyException(code, message);
            case RateLimitedException.RATE_LIMITED -> new RateLimitedException(code, message);
            case BadAnswerException.BAD_ANSWER -> new BadAnswerException(code, message);
            case NotFoundException.NOT_FOUND, NotFoundException.EMPTY ->
                new NotFoundException(code, message);
            case InvalidArgumentException.INVALID_ARGUMENT ->
                new InvalidArgumentException(code, message);
            default -> new LvMetaException(code, message);
        };
    }
}
