package com.tamrex.lvmeta;

import java.net.URISyntaxException;
import java.nio.file.Files;
import java.nio.file.Path;

/** The JNI entry points of liblvmeta_jni. None takes a lock of the binding's. */
final class Native {
    private Native() {}

    static {
        // Loading the library itself first lets a loader that does not follow
        // DT_NEEDED into the app's own folder (old Android releases) find it.
        try {
            System.loadLibrary("tamrex-lumivue-metadata-client");
        } catch (UnsatisfiedLinkError notSeparate) {
            // found through the glue's own dependency instead
        }
        try {
            System.loadLibrary("lvmeta_jni");
        } catch (UnsatisfiedLinkError notOnThePath) {
            loadFromPrefix(notOnThePath);
        }
    }

    /**
     * Loads the glue installed with this jar ({@code share/java/lvmeta.jar}
     * beside {@code lib/liblvmeta_jni.so}), whose RUNPATH finds the library
     * next to it; rethrows {@code notFound} when there is none.
     */
    private static void loadFromPrefix(UnsatisfiedLinkError notFound) {
        Path glue;
        try {
            Path jar = Path.of(Native.class.getProtectionDomain().getCodeSource().getLocation().toURI());
            glue = jar.resolveSibling(Version.GLUE_FROM_JAR).resolve(System.mapLibraryName("lvmeta_jni")).normalize();
        } catch (URISyntaxException | RuntimeException noPlace) {
            throw notFound;
        }
        if (!Files.isRegularFile(glue)) throw notFound;
        System.load(glue.toString());
    }

    /** A client of its own: its handle, or the library's (negative) code. */
    static native long newClient(byte[] tmdbKey, byte[] tmdbToken, byte[] omdbKey, byte[] language, int timeoutMs,
                                 boolean fake, Backend backend);

    /** Drops the handle's hold on the client; calls in flight keep what they need. */
    static native void freeClient(long client);

    /**
     * Starts operation {@code op}; 0 when {@code call.finish} will be called, else the library's code.
     * A result delivered during the call is packed into {@code room} when it fits (see {@link Answer#room}).
     */
    static native int start(long client, int op, byte[] s1, byte[] s2, byte[] s3, int i1, int i2, int i3, long l1,
                            Call<?> call, byte[] room);

    /**
     * Answers request {@code call}: status and body, or error (non-null) when no answer came. The
     * result of the call it ends is packed into {@code room} when it fits.
     */
    static native int complete(long call, int status, byte[] body, byte[][] headers, byte[] error, byte[] room);

    /** The packed identity of a name, identified through the client; null when memory ran out. */
    static native byte[] identify(long client, byte[] name);

    static native long scanNew(long client);

    static native int scanAdd(long scan, byte[] name);

    static native int scanRun(long scan, int jobs);

    static native byte[] scanIdentity(long scan, int i);

    static native long scanRequests(long scan);

    static native void scanFree(long scan);

    static native byte[] imageUrl(long client, int kind, byte[] path, int width);

    /** A service's packed descriptor; null for an id the library does not know. */
    static native byte[] service(int id);

    /** Operations started and not yet delivered (for tests and the soak). */
    static native int liveCalls();

    /** Client records not yet released. */
    static native int liveClients();

    static native int fakeSet(byte[] url, long status, byte[] body);

    static native int fakeFail(byte[] url, byte[] text);

    static native int fakeCalls(byte[] url);

    static native void fakeReset();

    static native int globalRefs();

    /**
     * {@code text} with the keys and every api_key/apikey value masked as
     * "***", by the same code as the command-line tool; null when memory ran
     * out. Pure.
     */
    static native byte[] mask(byte[] text, byte[][] keys);

    static native byte[] parseName(byte[] name);
}
