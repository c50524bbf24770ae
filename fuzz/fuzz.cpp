// The entry point every fuzz target shares, and the memory budget: under
// AddressSanitizer the allocator's hooks count the bytes held, and an input
// that takes more than kBudget above what was held before it aborts at the
// allocation that went over, with its stack.
#include "fuzz/fuzz.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define TARVO_FUZZ_BUDGET 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVO_FUZZ_BUDGET 1
#endif
#endif

#ifdef TARVO_FUZZ_BUDGET
#include <unistd.h>
// g++ ships the sanitizer runtime without its interface headers.
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#include <sanitizer/common_interface_defs.h>
#else
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                              void (*)(const volatile void*));
int __sanitizer_get_ownership(const volatile void*);
std::size_t __sanitizer_get_allocated_size(const volatile void*);
void __sanitizer_print_stack_trace();
}
#endif
#endif

namespace tarvo::fuzz {
namespace {

#ifdef TARVO_FUZZ_BUDGET
std::atomic<std::size_t> held{0};
std::atomic<std::size_t> limit{~std::size_t{0}};
std::atomic<bool> over{false};

// Called inside the allocator: no allocation here, and only once.
void on_malloc(const volatile void*, std::size_t size) {
  const std::size_t now = held.fetch_add(size, std::memory_order_relaxed) + size;
  if (now > limit.load(std::memory_order_relaxed) && !over.exchange(true)) {
    // The message by hand: the allocator is busy.
    char text[96] = "\nfuzz: one input holds more than the memory budget; this allocation: ";
    std::size_t n = 0;
    while (text[n]) ++n;
    char digits[24];
    std::size_t d = 0;
    do digits[d++] = static_cast<char>('0' + size % 10); while ((size /= 10) && d < sizeof digits);
    while (d && n < sizeof text - 8) text[n++] = digits[--d];
    for (char c : {' ', 'b', 'y', 't', 'e', 's', '\n'}) text[n++] = c;
    (void)!write(2, text, n);
    __sanitizer_print_stack_trace();
    std::abort();
  }
}
void on_free(const volatile void* p) {
  if (__sanitizer_get_ownership(const_cast<const void*>(p)))
    held.fetch_sub(__sanitizer_get_allocated_size(const_cast<const void*>(p)),
                   std::memory_order_relaxed);
}

[[maybe_unused]] const bool hooked = [] {
  __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
  return true;
}();
#endif

}  // namespace

void fail(const char* what) {
  std::fprintf(stderr, "\nfuzz: %s\n", what);
  std::abort();
}

}  // namespace tarvo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
#ifdef TARVO_FUZZ_BUDGET
  using namespace tarvo::fuzz;
  limit.store(held.load() + kBudget);
#endif
  tarvo::fuzz::fuzz_one({data, size});
#ifdef TARVO_FUZZ_BUDGET
  limit.store(~std::size_t{0});
#endif
  return 0;
}
