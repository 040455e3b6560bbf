// The log as the scan sees it: read in large blocks, handed out a line at a time, with a way
// to skip straight to the next section header.
#ifndef ERREXTRACT_LINE_BUFFER_H_
#define ERREXTRACT_LINE_BUFFER_H_

#include <cstddef>
#include <istream>
#include <memory>
#include <string_view>

namespace errextract {

/// Reads a log stream block by block. Holds a block and the line that the block continues,
/// and never more.
class LineBuffer {
 public:
  /// Reads `log` from its current position, which is taken to be the start of a line,
  /// `block_size` bytes (at least 1) at a time. Reads land on addresses aligned to
  /// `read_alignment`, and a block size that is a multiple of the page size keeps the file
  /// offsets of reads page-aligned too: the kernel's copy into the buffer is fastest so.
  LineBuffer(std::istream& log, std::size_t block_size);

  /// Every read lands on an address that is a multiple of this.
  static constexpr std::size_t read_alignment = 64;

  /// Moves to the start of the next line that begins with the section marker, which may be
  /// the line at the current position. Returns false when the log ends, or a read fails,
  /// before such a line.
  bool skip_to_header();

  /// Sets `line` to the next line, without its newline and without a carriage return just
  /// before that newline; a last line that lacks a newline counts. `line` stays valid until
  /// the next call on this buffer. Returns false when no line is left or a read failed.
  bool next_line(std::string_view& line);

  /// True once a read from the stream has failed. The whole lines read before the failure are
  /// still handed out; the partial line that the failure cut is not.
  bool read_failed() const { return read_failed_; }

 private:
  /// Moves the bytes still needed to the front, growing the storage when a block would not
  /// fit after them, and reads one more block after `end_`. Returns false when no byte was
  /// added: the log has ended, or the read failed.
  bool refill();

  /// The stream being read.
  std::istream& log_;
  /// Bytes asked of `log_` per read.
  std::size_t block_size_;
  /// The size of `storage_`: room for a block, with the alignment slack, after the longest run
  /// of bytes that had to be kept (a line that spans reads). It grows by doubling.
  std::size_t capacity_;
  /// The bytes read and not yet handed out are `storage_[start_, end_)`, in log order.
  std::unique_ptr<char[]> storage_;
  /// Where the next line, or the search for a header, begins. Always at least 1:
  /// `storage_[start_ - 1]` is the log byte just before it, or a newline at the log's start,
  /// so that a line begins at `start_` exactly when that byte is a newline.
  std::size_t start_ = 1;
  /// One past the last byte read. `start_ <= end_ <= capacity_`.
  std::size_t end_ = 1;
  /// True once the stream has nothing more to give: every later read would add nothing.
  bool log_ended_ = false;
  /// True once a read failed; implies `log_ended_`.
  bool read_failed_ = false;
};

}  // namespace errextract

#endif  // ERREXTRACT_LINE_BUFFER_H_
