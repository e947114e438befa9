#include "utils/allocator_tuning.h"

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
#endif
}
