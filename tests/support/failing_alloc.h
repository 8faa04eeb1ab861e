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

#endif
