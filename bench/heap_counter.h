// Counts the heap traffic of the calls made between heap_count_start and
// heap_count_stop, through malloc and friends interposed in this
// executable (the library's and yyjson's allocations land there too).
#ifndef LVMETA_BENCH_HEAP_COUNTER_H
#define LVMETA_BENCH_HEAP_COUNTER_H

struct heap_counts {
    long allocs;     // calls of malloc, calloc and realloc
    long long peak;  // highest live bytes above the level at the start
    long long net;   // live bytes at the stop, above the level at the start
};

// Counting is meant for one thread at a time: other threads' traffic in
// between is counted as well.
void heap_count_start();
heap_counts heap_count_stop();

#endif
