/*
 * Passes a source's bytes through a ring of blocks from one filling thread to one reader. `fill`
 * and `read` share two running counts under a mutex: the filler waits while every block is full,
 * the reader while none is. The bytes are copied outside the lock, since a block belongs to one
 * side at a time. `handed_on_` is the reader's alone and unlocked, so reads must not overlap.
 */
#include "log/read_ahead.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "log/log_scan.h"
#include "log/parallel_scan.h"

namespace errextract {

Result<std::unique_ptr<ReadAheadSource>> ReadAheadSource::make(ByteSource& source,
                                                               std::size_t block_size,
                                                               std::size_t blocks) {
  block_size = std::max<std::size_t>(block_size, 1);
  std::vector<Block> storage(std::max<std::size_t>(blocks, 1));
  for (Block& block : storage) {
    block.bytes.reset(new (std::nothrow) char[block_size]);
    if (!block.bytes) {
      return Failure{"out of memory"};
    }
  }
  std::unique_ptr<ReadAheadSource> made(
      new (std::nothrow) ReadAheadSource(source, block_size, std::move(storage)));
  if (!made) {
    return Failure{"out of memory"};
  }
  // Started last, so that a failure before this leaves `source` unread.
  Result<platform::Thread> thread =
      platform::Thread::start([reading = made.get()] { reading->fill(); });
  if (!thread) {
    return thread.failure();
  }
  made->thread_.emplace(std::move(*thread));
  return made;
}

ReadAheadSource::ReadAheadSource(ByteSource& source, std::size_t block_size,
                                 std::vector<Block> blocks)
    : source_(source), block_size_(block_size), blocks_(std::move(blocks)) {}

ReadAheadSource::~ReadAheadSource() {
  {
    // Set under the lock, or the filler could test the flag, miss the wake-up and sleep on.
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.reset();
}

void ReadAheadSource::fill() {
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex_);
    // With 16 blocks, block 16 goes into slot 0 only once `emptied_` is 1.
    changed_.wait(lock, [this] { return stopping_ || filled_ - emptied_ < blocks_.size(); });
    if (stopping_) {
      return;
    }
    Block& block = blocks_[filled_ % blocks_.size()];
    lock.unlock();
    // The block is this thread's until `filled_` counts it.
    Result<std::size_t> read = source_.read(block.bytes.get(), block_size_);
    lock.lock();
    if (!read || *read == 0) {
      // Not counted in `filled_`, so the reader empties the blocks before it first.
      end_.emplace(std::move(read));
    } else {
      block.size = *read;
      ++filled_;
    }
    lock.unlock();
    changed_.notify_all();
    // Read without the lock: only this thread ever sets it.
    if (end_) {
      return;
    }
  }
}

Result<std::size_t> ReadAheadSource::read(char* buffer, std::size_t size) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return emptied_ < filled_ || end_; });
  // `end_` stays set, so later reads give the same result again.
  if (emptied_ == filled_) {
    return *end_;
  }
  const Block& block = blocks_[emptied_ % blocks_.size()];
  lock.unlock();
  // The block is the reader's until `emptied_` counts it.
  const std::size_t count = std::min(size, block.size - handed_on_);
  std::memcpy(buffer, block.bytes.get() + handed_on_, count);
  handed_on_ += count;
  // A block of 100 bytes read 60 at a time gives 60, then 40, and only then goes back to the
  // filler.
  if (handed_on_ == block.size) {
    handed_on_ = 0;
    lock.lock();
    ++emptied_;
    lock.unlock();
    changed_.notify_all();
  }
  return count;
}

std::unique_ptr<ReadAheadSource> read_ahead_for(ByteSource& source,
                                                const platform::ReadableFile* file) {
  if (max_scan_threads < 2 || file == nullptr ||
      file->regular_size().value_or(0) < read_ahead_size || platform::usable_cores() < 2) {
    return nullptr;
  }
  Result<std::unique_ptr<ReadAheadSource>> made =
      ReadAheadSource::make(source, default_block_size, read_ahead_blocks);
  // A failed start has read nothing, so the caller can still use `source` directly.
  return made ? std::move(*made) : nullptr;
}

}  // namespace errextract
