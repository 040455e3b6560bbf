#include "log/search/name_search.h"

#include <cstdint>
#include <cstring>

#include "log/search/cpu_features.h"

namespace errextract {

namespace {

// 16 bytes in whatever vectors the target has: SSE2, NEON, or words where it has none; 32 in
// AVX2's, where the CPU has it.
using Lanes16 = char __attribute__((vector_size(16)));
using Lanes32 = char __attribute__((vector_size(32)));

// The search over a vector of bytes at a time.
template <typename Lanes>
struct Vectors {
  static constexpr std::size_t Width = sizeof(Lanes);

  // The first candidate's match at or after `at`, and `at` moved past what was searched.
  [[gnu::always_inline]] static std::size_t search(std::string_view text, std::string_view name,
                                                   std::size_t& at) {
    const std::size_t gap = name.size() - 1;
    const Lanes first = Lanes{} + name.front();
    const Lanes last = Lanes{} + name.back();
    for (; at + gap + Width <= text.size(); at += Width) {
      Lanes here;
      Lanes there;
      std::memcpy(&here, text.data() + at, Width);
      std::memcpy(&there, text.data() + at + gap, Width);
      const auto matches = (here == first) & (there == last);
      std::uint64_t words[Width / 8];
      std::memcpy(words, &matches, sizeof words);
      std::uint64_t any = 0;
      for (const std::uint64_t word : words) {
        any |= word;
      }
      if (any == 0) {
        continue;
      }
      for (std::size_t lane = 0; lane < Width; ++lane) {
        if (matches[lane] != 0 &&
            std::memcmp(text.data() + at + lane + 1, name.data() + 1, gap - 1) == 0) {
          return at + lane;
        }
      }
    }
    return std::string_view::npos;
  }
};

std::size_t search_16(std::string_view text, std::string_view name, std::size_t& at) {
  return Vectors<Lanes16>::search(text, name, at);
}

#if defined(ERREXTRACT_AVX2_SEARCH)
[[gnu::target("avx2")]] std::size_t search_32(std::string_view text, std::string_view name,
                                              std::size_t& at) {
  return Vectors<Lanes32>::search(text, name, at);
}
#endif

}  // namespace

std::size_t find_name(std::string_view text, std::string_view name, std::size_t from) {
  if (name.size() < 2 || from > text.size()) {
    return text.find(name, from);
  }
  std::size_t at = from;
#if defined(ERREXTRACT_AVX2_SEARCH)
  const std::size_t found = cpu_has_avx2() ? search_32(text, name, at) : search_16(text, name, at);
#else
  const std::size_t found = search_16(text, name, at);
#endif
  return found != std::string_view::npos ? found : text.find(name, at);
}

}  // namespace errextract
