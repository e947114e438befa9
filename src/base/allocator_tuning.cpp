#include "base/allocator_tuning.h"

#include <cstdlib>  // defines __GLIBC__ on the GNU C library

#ifdef __GLIBC__
#include <malloc.h>
#endif

void tune_allocator() {
#ifdef __GLIBC__
    // Decoded covers are megabytes each and kept only for a moment (pictures are kept at the size
    // they are drawn); a fixed threshold hands such blocks back to the system when freed instead
    // of letting the heap keep them.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // Turning a page renders its names anew and lets older ones go, the text cache's 4 MiB turning
    // over; the heap's top is kept that large instead of being handed back after each page, so
    // that the next page's texts do not take every page fresh from the system (and fault on it).
    mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
#endif
}
