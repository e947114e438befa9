#include "utils/allocator_tuning.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

void tune_allocator() {
#ifdef __GLIBC__
    // Decoded covers are megabytes each and kept only for a moment (pictures are kept at the size
    // they are drawn); a fixed threshold hands such blocks back to the system when freed instead
    // of letting the heap keep them.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // Each new text is a surface and a texture of some tens of KiB, made and freed within a frame.
    // With the default trim threshold every such free shrinks the heap, and the next frame pays
    // for page faults on the same memory again; a mebibyte kept at the heap's top avoids that.
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
}
