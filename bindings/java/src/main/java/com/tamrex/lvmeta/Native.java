package com.tamrex.lvmeta;

/**
 * The JNI entry points of liblvmeta_jni; every call is made under {@link LvMeta#LOCK}, but
 * {@link #parseName} and {@link #identify}, which share no state.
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
        System.loadLibrary("lvmeta_jni");
    }

    static native void configure(byte[] tmdbKey, byte[] omdbKey, byte[] language, int timeoutMs,
                                 boolean fake, boolean reset);

    static native byte[] run(int op, byte[] s1, byte[] s2, byte[] s3, int i1, int i2, int i3,
                             long l1, Exchange exchange, boolean probe);

    static native byte[] imageUrl(byte[] path, byte[] size);

    /** Needs no lock: the name is identified on a native client of its own. */
    static native byte[] identify(byte[] tmdbKey, byte[] language, int timeoutMs, boolean fake,
                                  byte[] name, Exchange exchange);

    static native int fakeSet(byte[] url, long status, byte[] body);

    static native int fakeFail(byte[] url, byte[] text);

    static native int fakeCalls(byte[] url);

    static native void fakeReset();

    static native int globalRefs();

    static native byte[] parseName(byte[] name);
}
