// bench/parted_search LOG KEY THREADS [FIRST-KIB]
//
// Writes LOG's section for KEY as errextract does, but with the search's shape given rather than
// chosen: THREADS 0 reads the log as one stream, as the program of one thread does; THREADS 1 or
// more searches its first FIRST-KIB (0 unless given) on the main thread and the rest by THREADS
// threads, `parts_per_scan_thread` parts for each as in the program, then reads the section from
// its header. Run as a process of its own per search, side by side with cat and errextract
// (bench/interleaved), it measures what each choice costs, thread starts included, where the
// program itself reads no setting.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "log/log_scan.h"
#include "log/parallel_scan.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  using namespace errextract;
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: parted_search LOG KEY THREADS [FIRST-KIB]\n");
    return 2;
  }
  const std::string key = argv[2];
  const unsigned threads = static_cast<unsigned>(std::atoi(argv[3]));
  const std::uint64_t first = argc == 5 ? std::strtoull(argv[4], nullptr, 10) * 1024 : 0;
  Result<std::unique_ptr<platform::ReadableFile>> opened = platform::ReadableFile::open(argv[1]);
  if (!opened) {
    std::fprintf(stderr, "%s: %s\n", argv[1], opened.error().c_str());
    return 1;
  }
  platform::ReadableFile& log = **opened;
  const std::optional<std::uint64_t> size = log.regular_size();
  if (threads > 0 && size) {
    const Result<std::optional<std::uint64_t>, ScanFailure> header = find_section_header(
        log, key, {*size, threads * parts_per_scan_thread, threads, default_block_size, first});
    if (!header) {
      std::fprintf(stderr, "%s: %s\n", argv[1], header.error().c_str());
      return 1;
    }
    if (!*header) {
      return 0;
    }
    if (!log.seek(**header)) {
      return 1;
    }
  }
  platform::StandardOutput output;
  return scan_log(log, key, output) ? 0 : 1;
}
