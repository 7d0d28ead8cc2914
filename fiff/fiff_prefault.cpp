#include "fiff_prefault.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace FIFFLIB {

namespace {

constexpr std::size_t kMinBytes = std::size_t{16} << 20;
constexpr std::size_t kStep = std::size_t{4} << 20;  // populated per call: Stop is seen soon

#if defined(__linux__)
// Linux 5.14 and later; older kernels answer EINVAL and nothing happens.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

void populate(std::uintptr_t begin, std::uintptr_t end, const std::atomic<bool>& stop) {
    for (std::uintptr_t at = begin; at < end && !stop.load(std::memory_order_relaxed);
         at += kStep) {
        const std::size_t length = std::min<std::uintptr_t>(kStep, end - at);
        if (madvise(reinterpret_cast<void*>(at), length, MADV_POPULATE_WRITE) != 0) {
            return;
        }
    }
}
#endif

}  // namespace

PagePrefault::PagePrefault(void* data, std::size_t bytes) {
#if defined(__linux__)
    if (bytes < kMinBytes) {
        return;
    }
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(data);
    // Whole pages inside the block only: the pages at its ends may hold other objects.
    const std::uintptr_t begin = (first + page - 1) / page * page;
    const std::uintptr_t end = (first + bytes) / page * page;
    if (begin >= end) {
        return;
    }
    m_thread = std::thread([this, begin, end] { populate(begin, end, m_stop); });
#else
    (void)data;
    (void)bytes;
#endif
}

PagePrefault::~PagePrefault() {
    m_stop.store(true);
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

}  // namespace FIFFLIB
