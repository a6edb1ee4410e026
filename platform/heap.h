// How the program's heap holds memory. Set once, at the start of main, before any thread runs.
//
// Every thread that allocates would otherwise get a heap arena of its own, up to eight per
// processor. An arena keeps the free space at its top until it passes the trim threshold, and
// only the main arena's top can be given back on request (malloc_trim), so the buffers of a
// job's workers, a song's reader and a phone request stay resident in their threads' arenas
// after they are freed: the program grows by a job's or a song's buffers at a time and keeps
// them. With one arena, what one thread frees is what the next one takes.
//
// Nothing trims the heap on request: a trim (malloc_trim) holds the arena's lock while it walks
// every free block and hands its pages back, and every thread that allocates meanwhile waits (a
// host answer, a phone request), for as long as a second on a loaded machine where the trimming
// thread loses its processor halfway. What a song holds in bulk stays out of the heap instead
// (the heads of its segments live in mappings of their own, mapped_allocator.h, and go back to
// the system when the song goes, without the lock), so the heap holds what the next song reuses.
//
// Blocks under the mmap threshold come from the heap rather than a mapping of their own, and
// the heap gives back its top only past the trim threshold: a phone answer of a few hundred KiB
// or a song's decode windows reuse freed memory instead of mapping and faulting in fresh pages
// (which also costs the audio callback: a change to the process's page tables pauses every
// thread of it).
#pragma once

#include <cstddef>

namespace tavrilen::platform {

inline constexpr std::size_t kHeapArenas = 1;
inline constexpr std::size_t kHeapMmapThresholdBytes = std::size_t{4} << 20;
inline constexpr std::size_t kHeapTrimThresholdBytes = std::size_t{64} << 20;

/** Sets the heap as the file comment says.  [main, before any thread] */
void set_program_heap_policy();

}  // namespace tavrilen::platform
