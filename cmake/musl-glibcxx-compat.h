/* Forced into every C++ compile of the musl build (see
 * toolchain-x86_64-linux-musl.cmake). Debian's libstdc++ headers were
 * configured for glibc and ask its version through __GLIBC_PREREQ, which
 * musl does not define. musl answers every such question as a current glibc
 * would: POSIX threads live in libc itself, pthread_self() is usable
 * everywhere, and there are no obsolete isinf/isnan declarations. */
#ifndef __GLIBC_PREREQ
#define __GLIBC_PREREQ(maj, min) 1
#endif
