#pragma once
// Reading a whole recording into fresh memory spends most of its time in page faults, one per
// 4 KiB page. A PagePrefault makes the pages of such a block present on a second thread while
// the caller fills it from the front: the kernel populates pages without writing to them, so
// the caller may write the block meanwhile. Small blocks, and systems that cannot populate
// pages, are left alone.
#include <atomic>
#include <cstddef>
#include <thread>

namespace FIFFLIB {

class PagePrefault {
public:
    PagePrefault(void* data, std::size_t bytes);
    // Stops the thread (a load given up need not wait for the rest) and joins it.
    ~PagePrefault();
    PagePrefault(const PagePrefault&) = delete;
    PagePrefault& operator=(const PagePrefault&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace FIFFLIB
