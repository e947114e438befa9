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
    // Each new text is a surface and a texture of up to a few hundred KiB, made and freed within
    // a frame; with the default trim threshold such frees shrink the heap and the next frame pays
    // for page faults on the same memory again. A mebibyte may stay at the heap's top.
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
}
