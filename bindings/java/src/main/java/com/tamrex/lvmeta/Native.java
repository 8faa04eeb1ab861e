package com.tamrex.lvmeta;

/** The JNI entry points of liblvmeta_jni; every call but {@link #mask} is made under {@link LvMeta#LOCK}. */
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

    static native byte[] imageUrl(byte[] path, byte[] size);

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
}
