package com.tamrex.lvmeta;

/** The JNI entry points of liblvmeta_jni; every call is made under {@link LvMeta#LOCK}. */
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
        System.loadLibrary("lvmeta_jni");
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

    static native int fakeSet(byte[] url, long status, byte[] body);

    static native int fakeFail(byte[] url, byte[] text);

    static native int fakeCalls(byte[] url);

    static native void fakeReset();

    static native int globalRefs();
}
