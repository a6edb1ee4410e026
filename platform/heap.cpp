#include "platform/heap.h"

#include <malloc.h>

namespace tavrilen::platform {

void set_program_heap_policy()
{
    // A refusal leaves glibc's own choice, which only costs memory.
    (void)::mallopt(M_ARENA_MAX, static_cast<int>(kHeapArenas));
    (void)::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapMmapThresholdBytes));
    (void)::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kHeapTrimThresholdBytes));
}

}  // namespace tavrilen::platform
