package com.tamrex.lvmeta;

import java.net.URISyntaxException;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * The JNI entry points of liblvmeta_jni; every call is made under {@link LvMeta#LOCK}, but
 * {@link #mask}, {@link #parseName} and {@link #identify}, which share no state.
 */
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

    static native void configure(byte[] tmdbKey, byte[] omdbKey, byte[] language, int timeoutMs,
                                 boolean fake, boolean reset);

    static native byte[] run(int op, byte[] s1, byte[] s2, byte[] s3, int i1, int i2, int i3,
                             long l1, Exchange exchange, boolean probe);

    /** A details call on a client of its own; needs no lock. */
    static native byte[] details(int op, int id, int season, int episode, int flags, byte[] languages,
                                 byte[] tmdbKey, byte[] language, int timeoutMs, boolean fake,
                                 Exchange exchange);

    static native byte[] imageUrl(byte[] path, byte[] size);

    /** Needs no lock: the name is identified on a native client of its own. */
    static native byte[] identify(byte[] tmdbKey, byte[] language, int timeoutMs, boolean fake,
                                  byte[] name, Exchange exchange);

    static native int fakeSet(byte[] url, long status, byte[] body);

    static native int fakeFail(byte[] url, byte[] text);

    static native int fakeCalls(byte[] url);

    static native void fakeReset();

    static native int globalRefs();

    /**
     * {@code text} with the keys and every api_key/apikey value masked as
     * "***", by the same code as the command-line tool; null when memory ran
     * out. Pure, so the only entry point that needs no lock.
     */
    static native byte[] mask(byte[] text, byte[][] keys);

    static native byte[] parseName(byte[] name);
}
