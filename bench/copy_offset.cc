// bench/copy_offset FILE [ROUNDS]
//
// What the kernel's copy of a page-cached file costs by where in a page the reads land: FILE is
// read whole, 128 KiB per read as the scan reads, into a buffer at each of several offsets from
// a page boundary, in ROUNDS interleaved rounds (5 by default). Prints the least time of each
// offset and its ratio to a page-aligned read.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

namespace {

constexpr std::size_t block_size = 128 * 1024;
constexpr std::size_t page_size = 4096;

// Seconds to read `path` whole into `buffer`.
double read_whole(const char* path, char* buffer) {
  const int file = ::open(path, O_RDONLY);
  if (file < 0) {
    std::perror(path);
    std::exit(1);
  }
  const auto start = std::chrono::steady_clock::now();
  while (::read(file, buffer, block_size) > 0) {
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  ::close(file);
  return elapsed.count();
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::fputs("usage: copy_offset FILE [ROUNDS]\n", stderr);
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::size_t offsets[] = {0, 16, 17, 64, 128, 1024, 2048, 4032, 4095};
  auto* storage = static_cast<char*>(std::aligned_alloc(page_size, block_size + 2 * page_size));
  std::map<std::size_t, double> least;
  read_whole(argv[1], storage);
  for (int round = 0; round < rounds; ++round) {
    for (const std::size_t offset : offsets) {
      const double seconds = read_whole(argv[1], storage + offset);
      const auto [entry, added] = least.try_emplace(offset, seconds);
      entry->second = std::min(entry->second, seconds);
    }
  }
  std::printf("| offset from a page | least of %d | to offset 0 |\n|---|---|---|\n", rounds);
  for (const std::size_t offset : offsets) {
    std::printf("| %zu | %.3f s | %.2f |\n", offset, least[offset], least[offset] / least[0]);
  }
  std::free(storage);
  return 0;
}
