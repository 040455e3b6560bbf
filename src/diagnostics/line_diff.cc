#include "diagnostics/line_diff.h"

#include <algorithm>

namespace errextract {
namespace {

// FNV-1a, 64 bits. Two different lines share a hash with a chance of about 2^-64 a pair, far
// below one for any two texts a server holds, so equal hashes are taken for equal lines. It is
// no defence against lines made to collide; the worst such a pair can do is show a message on
// the line that was made to look like its own.
std::uint64_t hash_line(std::string_view line) {
  std::uint64_t hash = 14695981039346656037u;
  for (const char byte : line) {
    hash = (hash ^ static_cast<unsigned char>(byte)) * 1099511628211u;
  }
  return hash;
}

// The differences (D) past which the diff of the middle stops. Its cost is O((N + M) D) for N
// and M lines, kept under this many steps: a few tenths of a second at most, and far more
// than one edit, or a few hundred, need.
constexpr std::int64_t most_steps = 32'000'000;
// And under this many whatever the lines: the frontiers kept for the way back take
// (D + 1)^2 * 8 bytes, 8 MiB at 1024.
constexpr std::int64_t most_differences = 1024;

/// The move that ends a path of `d` differences on diagonal `k` (x - y) before its run of
/// equal lines: from diagonal `from`, to column `x`.
struct Move {
  std::int64_t from;
  std::int64_t x;
};

/// The move onto diagonal `k` from the furthest of the paths of `d` - 1 differences in
/// `previous` (indexed by diagonal + `d` - 1; -1 where none reaches), inside a grid of `n`
/// base lines by `m` current ones: the one that reaches the furthest column. None when no path
/// of `d` - 1 differences is next to `k`, or a move would leave the grid.
std::optional<Move> move_onto(const std::vector<std::int64_t>& previous, std::int64_t d,
                              std::int64_t k, std::int64_t n, std::int64_t m) {
  const auto furthest = [&](std::int64_t diagonal) -> std::int64_t {
    return diagonal < -(d - 1) || diagonal > d - 1 ? -1 : previous[diagonal + d - 1];
  };
  std::optional<Move> best;
  // A current line inserted: down from diagonal k + 1, in the same column.
  if (const std::int64_t x = furthest(k + 1); x >= 0 && x - k <= m) {
    best = Move{k + 1, x};
  }
  // A base line removed: right from diagonal k - 1.
  if (const std::int64_t x = furthest(k - 1); x >= 0 && x + 1 <= n && (!best || x + 1 > best->x)) {
    best = Move{k - 1, x + 1};
  }
  return best;
}

/// Keeps in `map` the lines a diff of `base` and `current` (the lines between their common
/// beginning and end, the first at `base_first` and `current_first`) finds common.
///
/// Myers' greedy O(ND) diff: linear in practice, since between a common beginning and end the
/// lines of one edit are a few differences (D). Myers rather than patience: a moved block is
/// kept on one side only either way (patience would pick the longer), and Myers needs no
/// unique lines to find a match. Stopped past its limit of differences, it keeps the
/// path that reached the furthest (all its matches are equal lines); the lines past it count
/// as changed.
void match_middle(std::span<const std::uint64_t> base, std::span<const std::uint64_t> current,
                  std::uint32_t base_first, std::uint32_t current_first,
                  std::vector<std::uint32_t>& map) {
  const auto n = static_cast<std::int64_t>(base.size());
  const auto m = static_cast<std::int64_t>(current.size());
  if (n == 0 || m == 0) {
    return;
  }
  const std::int64_t limit = std::min(most_differences, most_steps / (n + m));
  const auto run = [&](std::int64_t x, std::int64_t k) {
    while (x < n && x - k < m && base[x] == current[x - k]) {
      ++x;
    }
    return x;
  };
  // frontiers[d][k + d]: the furthest column a path of d differences reaches on diagonal k.
  std::vector<std::vector<std::int64_t>> frontiers{{run(0, 0)}};
  std::int64_t end = 0;
  bool ended = frontiers[0][0] == n && n == m;
  for (std::int64_t d = 1; !ended && d <= limit; ++d) {
    std::vector<std::int64_t> frontier(2 * d + 1, -1);
    for (std::int64_t k = -d; k <= d; k += 2) {
      if (const std::optional<Move> move = move_onto(frontiers.back(), d, k, n, m)) {
        frontier[k + d] = run(move->x, k);
        if (frontier[k + d] == n && frontier[k + d] - k == m) {
          ended = true;
          end = k;
        }
      }
    }
    frontiers.push_back(std::move(frontier));
  }
  auto d = static_cast<std::int64_t>(frontiers.size()) - 1;
  if (!ended) {
    // The path that reached the furthest, in lines of both texts.
    for (std::int64_t k = -d; k <= d; k += 2) {
      const std::int64_t x = frontiers[d][k + d];
      if (x >= 0 && 2 * x - k > 2 * frontiers[d][end + d] - end) {
        end = k;
      }
    }
  }
  std::int64_t k = end;
  std::int64_t x = frontiers[d][k + d];
  for (; d > 0; --d) {
    const Move move = *move_onto(frontiers[d - 1], d, k, n, m);
    for (std::int64_t column = move.x; column < x; ++column) {
      map[base_first + column] = static_cast<std::uint32_t>(current_first + column - k);
    }
    k = move.from;
    x = frontiers[d - 1][k + d - 1];
  }
  for (std::int64_t column = 0; column < x; ++column) {
    map[base_first + column] = static_cast<std::uint32_t>(current_first + column);
  }
}

}  // namespace

std::vector<std::uint64_t> line_hashes(std::string_view text) {
  std::vector<std::uint64_t> hashes;
  for (;;) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    hashes.push_back(hash_line(line));
    if (end == std::string_view::npos) {
      return hashes;
    }
    text.remove_prefix(end + 1);
  }
}

LineMap::LineMap(std::span<const std::uint64_t> base, std::span<const std::uint64_t> current) {
  // Line numbers fit 32 bits, `changed` apart.
  base = base.first(std::min<std::size_t>(base.size(), changed));
  current = current.first(std::min<std::size_t>(current.size(), changed));
  current_.assign(base.size(), changed);
  // The common beginning and end, so that one edit costs a pass over the lines.
  std::size_t beginning = 0;
  while (beginning < base.size() && beginning < current.size() &&
         base[beginning] == current[beginning]) {
    current_[beginning] = static_cast<std::uint32_t>(beginning);
    ++beginning;
  }
  std::size_t ending = 0;
  while (ending < base.size() - beginning && ending < current.size() - beginning &&
         base[base.size() - 1 - ending] == current[current.size() - 1 - ending]) {
    current_[base.size() - 1 - ending] = static_cast<std::uint32_t>(current.size() - 1 - ending);
    ++ending;
  }
  match_middle(base.subspan(beginning, base.size() - beginning - ending),
               current.subspan(beginning, current.size() - beginning - ending),
               static_cast<std::uint32_t>(beginning), static_cast<std::uint32_t>(beginning),
               current_);
}

std::optional<std::uint32_t> LineMap::current_line(std::uint32_t base_line) const {
  if (base_line >= current_.size() || current_[base_line] == changed) {
    return std::nullopt;
  }
  return current_[base_line];
}

bool LineMap::keeps(std::uint32_t first, std::uint32_t last) const {
  if (first > last || last >= current_.size()) {
    return false;
  }
  for (std::uint32_t line = first; line <= last; ++line) {
    if (current_[line] == changed || (line > first && current_[line] != current_[line - 1] + 1)) {
      return false;
    }
  }
  return true;
}

}  // namespace errextract
