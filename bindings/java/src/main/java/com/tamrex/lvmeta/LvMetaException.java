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

    /** The library's own text of the failure; the message is in the binding's words. */
    private String libraryMessage = "";

    /** The service's own words, when it gave any. */
    private String serviceMessage = "";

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

    /**
     * @return the native library's own text of the failure (keys masked), for
     *     logs and bug reports; {@link #getMessage()} says it in the binding's words
     */
    public String libraryMessage() {
        return libraryMessage;
    }

    /**
     * @return the service's own words about the failure (TMDb's status_message, OMDb's
     *     Error, iTunes' errorMessage), empty when it gave none
     */
    public java.util.Optional<String> serviceMessage() {
        return serviceMessage.isEmpty() ? java.util.Optional.empty() : java.util.Optional.of(serviceMessage);
    }

    /**
     * The exception of the class that {@code code} belongs to, its message in
     * the binding's words for a call to {@code service}.
     */
    static LvMetaException of(int code, String service, long httpStatus, String library, String said) {
        String words = Texts.safe(said);
        LvMetaException e = of(code, Words.failure(code, service, httpStatus, Texts.safe(library), words));
        e.libraryMessage = Texts.safe(library);
        e.serviceMessage = words;
        return e;
    }

    /** The exception of the class that {@code code} belongs to, with {@code message} as it is. */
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
