// An allocator interposed by the test executable: it forwards to the C
// library and, while armed, fails one chosen allocation and counts the
// blocks handed out and released.
#ifndef LVMETA_FAILING_ALLOC_H
#define LVMETA_FAILING_ALLOC_H

// Arms the allocator: the nth allocation from now on fails (0: none does).
void failing_alloc_arm(long nth);
// Disarms it; returns how many allocations were attempted while armed.
long failing_alloc_disarm();
// Blocks allocated minus blocks released while armed.
long failing_alloc_live();

// While one lives on a thread, that thread's allocations are counted but
// neither numbered nor failed: a host backend's own copies are not failure
// points of the library.
struct failing_alloc_exempt {
    failing_alloc_exempt();
    ~failing_alloc_exempt();
    failing_alloc_exempt(const failing_alloc_exempt &) = delete;
    failing_alloc_exempt &operator=(const failing_alloc_exempt &) = delete;
};

#endif
