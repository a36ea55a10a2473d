#include "platform/page_buffer.h"

#include <cstdlib>
#include <sys/mman.h>

namespace {

// Below this the few pages are not worth a mapping of their own.
constexpr size_t MAPPED_FROM = 64u << 10;

}  // namespace

std::shared_ptr<uint8_t[]> populated_bytes(size_t size) {
    if (size < MAPPED_FROM) {
        auto* p = static_cast<uint8_t*>(std::calloc(size ? size : 1, 1));
        if (!p) return nullptr;
        return std::shared_ptr<uint8_t[]>(p, [](uint8_t* q) { std::free(q); });
    }
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    return std::shared_ptr<uint8_t[]>(static_cast<uint8_t*>(p), [size](uint8_t* q) { ::munmap(q, size); });
}
