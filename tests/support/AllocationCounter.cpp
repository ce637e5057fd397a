// Replaces the global operator new of the test binary with one that counts the allocations
// made while counting is switched on (tavrintest::CountAllocations), for the tests that check
// a time step allocates nothing. Under AddressSanitizer the sanitizer's own operator new stays in
// place (a replacement would free what the sanitizer allocated), and nothing is counted.
#include <atomic>
#include <cstdlib>
#include <new>

#include "support/AllocationCounter.h"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
}  // namespace

namespace tavrintest {
void CountAllocations(bool on) {
  if (on) g_allocations = 0;
  g_counting = on;
}
long Allocations() { return g_allocations.load(); }
}  // namespace tavrintest

#if defined(__SANITIZE_ADDRESS__)
#define TAVRIN_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVRIN_TEST_ASAN 1
#endif
#endif

#if defined(TAVRIN_TEST_ASAN)
namespace tavrintest {
bool AllocationCountingAvailable() { return false; }
}  // namespace tavrintest
#else
namespace tavrintest {
bool AllocationCountingAvailable() { return true; }
}  // namespace tavrintest

void* operator new(std::size_t n) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif
