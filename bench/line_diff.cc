// bench/line_diff [ROUNDS]
//
// Times the line diff (the hashes of both texts and the map between them) on texts made to
// cost it the most or the least, least of ROUNDS (5 unless given) runs of each: one edit in a
// text of a million lines, two thousand edits spread over it, every other line changed (the
// bound on differences reached), a text of 400,000 lines in 400 blocks each changed once (the
// bound on (N + M) D reached), and two texts of 16,000 lines drawn from two lines at random.
#include "diagnostics/line_diff.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

struct Texts {
  const char* name;
  std::string base;
  std::string current;
};

std::string numbered(int line) {
  return "    value_" + std::to_string(line) + " = compute(value_" + std::to_string(line) + ");\n";
}

std::vector<Texts> cases() {
  std::vector<Texts> all;
  Texts one_edit{"one edit in 1,000,000 lines", "", ""};
  Texts spread{"2,000 edits over 1,000,000 lines", "", ""};
  for (int line = 0; line < 1000000; ++line) {
    one_edit.base += numbered(line);
    one_edit.current += line == 500000 ? "changed\n" : numbered(line);
    spread.current += line % 500 == 0 ? "changed\n" : numbered(line);
  }
  spread.base = one_edit.base;
  all.push_back(std::move(one_edit));
  all.push_back(std::move(spread));
  Texts interleaved{"every other line of 6,000 changed", "", ""};
  for (int line = 0; line < 6000; ++line) {
    interleaved.base += numbered(line);
    interleaved.current += line % 2 == 0 ? "changed " + numbered(line) : numbered(line);
  }
  all.push_back(std::move(interleaved));
  Texts blocks{"400 blocks of 1,000 equal lines, each changed", "", ""};
  for (int block = 0; block < 400; ++block) {
    for (int line = 0; line < 1000; ++line) {
      blocks.base += "}\n";
      blocks.current += "}\n";
    }
    blocks.base += "base " + numbered(block);
    blocks.current += "current " + numbered(block);
  }
  all.push_back(std::move(blocks));
  Texts random{"16,000 lines of two kinds at random", "", ""};
  std::mt19937 generator(1);
  for (int line = 0; line < 16000; ++line) {
    random.base += generator() % 2 == 0 ? "{\n" : "}\n";
    random.current += generator() % 2 == 0 ? "{\n" : "}\n";
  }
  all.push_back(std::move(random));
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  for (const Texts& texts : cases()) {
    double least = 1e9;
    std::size_t kept = 0;
    for (int round = 0; round < rounds; ++round) {
      const auto start = std::chrono::steady_clock::now();
      const errextract::LineMap map(errextract::line_hashes(texts.base),
                                    errextract::line_hashes(texts.current));
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      least = std::min(least, took.count());
      kept = 0;
      for (std::uint32_t line = 0; line < map.base_lines(); ++line) {
        kept += map.current_line(line).has_value();
      }
    }
    std::printf("%-48s %9.4f s  %zu of %u lines kept\n", texts.name, least, kept,
                errextract::LineMap(errextract::line_hashes(texts.base),
                                    errextract::line_hashes(texts.current))
                    .base_lines());
  }
}
