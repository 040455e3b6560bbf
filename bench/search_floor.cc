// bench/search_floor LOG [ROUNDS [KEY]]
//
// Times, in one process, reading LOG as errextract reads it (blocks of 128 KiB into a buffer
// aligned on a page) with nothing else done, with each header search of this build and CPU run
// over every block from header to header, and with each search for KEY's candidates (TARGET.C
// unless given) from candidate to candidate. The runs of each are interleaved, their order
// turned round every round, and the least time of each is compared with the least of the bare
// reads: on a machine whose speed moves from one second to the next, that is steadier than
// timing whole processes, and it leaves out what does not change with the search (start-up,
// the work at each header). Headers that straddle two blocks are not counted.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "log/log_scan.h"
#include "log/search/header_search.h"
#include "log/search/key_candidates.h"

namespace {

struct Contender {
  std::string name;
  // The next find at or after a position; empty for the bare reads.
  std::function<const char*(const char*, const char*)> search;
  std::vector<double> milliseconds;
  long found = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: search_floor LOG [ROUNDS [KEY]]\n");
    return 2;
  }
  const int rounds = argc >= 3 ? std::atoi(argv[2]) : 15;
  const std::string key = argc == 4 ? argv[3] : "TARGET.C";
  const int log = open(argv[1], O_RDONLY);
  if (log < 0 || rounds < 1) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<Contender> contenders;
  contenders.push_back({"reads alone", nullptr, {}});
  for (const errextract::HeaderSearch& search : errextract::header_searches()) {
    contenders.push_back({search.name, search.search, {}});
  }
  for (const errextract::KeyCandidateSearch& search : errextract::key_candidate_searches()) {
    contenders.push_back({std::string("key candidates, ") + search.name,
                          [&key, search](const char* begin, const char* end) {
                            return search.search(begin, end, key);
                          },
                          {}});
  }
  constexpr std::size_t block_size = errextract::default_block_size;
  struct Free {
    void operator()(char* storage) const { std::free(storage); }
  };
  const std::unique_ptr<char, Free> buffer(
      static_cast<char*>(std::aligned_alloc(4096, block_size)));
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t turn = 0; turn < contenders.size(); ++turn) {
      Contender& contender = contenders[(turn + round) % contenders.size()];
      if (lseek(log, 0, SEEK_SET) != 0) {
        std::perror(argv[1]);
        return 1;
      }
      long found = 0;
      const auto start = std::chrono::steady_clock::now();
      for (ssize_t got; (got = read(log, buffer.get(), block_size)) > 0;) {
        if (!contender.search) {
          continue;
        }
        const char* const end = buffer.get() + got;
        for (const char* at = buffer.get(); (at = contender.search(at, end)) != nullptr; ++at) {
          ++found;
        }
      }
      const std::chrono::duration<double, std::milli> taken =
          std::chrono::steady_clock::now() - start;
      contender.milliseconds.push_back(taken.count());
      contender.found = found;
    }
  }
  const double floor =
      *std::min_element(contenders[0].milliseconds.begin(), contenders[0].milliseconds.end());
  std::printf("| search | least ms | median ms | least / reads alone | found |\n");
  std::printf("|---|---|---|---|---|\n");
  for (Contender& contender : contenders) {
    std::sort(contender.milliseconds.begin(), contender.milliseconds.end());
    const double least = contender.milliseconds.front();
    std::printf("| %s | %.1f | %.1f | %.2f | %ld |\n", contender.name.c_str(), least,
                contender.milliseconds[contender.milliseconds.size() / 2], least / floor,
                contender.found);
  }
  close(log);
  return 0;
}
