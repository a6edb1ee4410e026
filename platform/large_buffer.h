// Large sample buffers. Faulting a page in costs far more than filling it: a 5-minute channel of
// floats spans 13,000 pages of 4 KiB, and in a virtual machine every one of them is a trip to the
// hypervisor. Buffers of several MiB therefore ask the system for 2 MiB pages (transparent huge
// pages, where the system grants them to programs that ask), which fault in 512 at a time. The
// values are the same either way; only the faulting changes.
#pragma once

#include <cstddef>
#include <vector>

namespace tavrilen::platform {

/** Asks for huge pages behind the whole 2 MiB pages inside [p, p + bytes); nothing happens where
    the system has none or the range holds no whole one.  [any] */
void advise_huge_pages(const void* p, std::size_t bytes) noexcept;

/** `n` zeros, their storage advised as above before it is first written.  [any] */
[[nodiscard]] std::vector<float> zeroed_floats(std::size_t n);

}  // namespace tavrilen::platform
