// Bytes held in storage of exactly their size, for the tests of searches that read ahead.
#ifndef ERREXTRACT_TESTS_SUPPORT_EXACT_COPY_H_
#define ERREXTRACT_TESTS_SUPPORT_EXACT_COPY_H_

#include <cstring>
#include <memory>
#include <string_view>

namespace errextract {

/// The bytes of `text` from `skipped` on, in storage of exactly their size: a read past the end
/// is then a read past the allocation, which AddressSanitizer reports.
struct ExactCopy {
  ExactCopy(std::string_view text, std::size_t skipped)
      : size(text.size() - skipped), bytes(std::make_unique<char[]>(size)) {
    std::memcpy(bytes.get(), text.data() + skipped, size);
  }
  const char* begin() const { return bytes.get(); }
  const char* end() const { return bytes.get() + size; }

  std::size_t size;
  std::unique_ptr<char[]> bytes;
};

}  // namespace errextract

#endif  // ERREXTRACT_TESTS_SUPPORT_EXACT_COPY_H_
