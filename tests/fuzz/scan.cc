// libFuzzer target: the real scan against the reference on any input.
//
// The input's first byte chooses the block size (1 to 64 bytes, so that read boundaries fall
// everywhere, through headers and keys too) and whether reads come short, the second the key's
// length; the key follows, and the rest is the log.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/reference_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  const std::size_t block_size = 1 + data[0] % 64;
  const std::size_t read_size = data[0] & 0x80 ? 1 + block_size / 2 : block_size;
  const std::size_t key_size = std::min<std::size_t>(data[1] % 8, size - 2);
  const std::string_view key(reinterpret_cast<const char*>(data) + 2, key_size);
  const std::string log(reinterpret_cast<const char*>(data) + 2 + key_size, size - 2 - key_size);
  errextract::ScanOutcome outcome;
  errextract::ScanOutcome expected_outcome;
  if (errextract::real_scan(log, key, block_size, read_size, &outcome) !=
          errextract::reference_scan(log, key, &expected_outcome) ||
      outcome != expected_outcome) {
    std::abort();
  }
  return 0;
}
