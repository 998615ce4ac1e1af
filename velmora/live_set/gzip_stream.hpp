// The gzip framing of Live Sets: the reader that unpacks a set's file, from
// memory or from the file opened for a load, and the writer that deflates a
// set's content in blocks on several threads into one gzip member.
#pragma once

#include <zlib.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "platform/fs/fs.hpp"
#include "platform/workers/workers.hpp"
#include "velmora/live_set/live_set.hpp"

namespace velmora::live_set_internal {

// Decompressed content lives in memory from pugixml's allocator, so that the
// parser can take it over without a copy (sets of several hundred megabytes
// are read whole).

class ContentBuffer {
 public:
  ContentBuffer() = default;
  ~ContentBuffer() { release_memory(); }
  ContentBuffer(const ContentBuffer&) = delete;
  ContentBuffer& operator=(const ContentBuffer&) = delete;

  char* data() { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  void set_size(size_t size) { size_ = size; }

  // Grows to `capacity` bytes, keeping the content; false when the memory
  // is not to be had.
  bool try_reserve(size_t capacity) {
    if (capacity <= capacity_) return true;
    auto* fresh = static_cast<char*>(pugi::get_memory_allocation_function()(capacity));
    if (!fresh) return false;
    if (size_) std::memcpy(fresh, data_, size_);
    release_memory();
    data_ = fresh;
    capacity_ = capacity;
    return true;
  }
  void reserve(size_t capacity) {
    if (!try_reserve(capacity)) throw std::bad_alloc();
  }

  // Hands the memory over (to a pugixml document, which frees it).
  char* release() {
    char* d = data_;
    data_ = nullptr;
    size_ = capacity_ = 0;
    return d;
  }

  std::string to_string() const { return std::string(data_ ? data_ : "", size_); }

 private:
  void release_memory() {
    if (data_) pugi::get_memory_deallocation_function()(data_);
    data_ = nullptr;
  }

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Follows the content as a Gunzipper unpacks it into its buffer: the check
// that reads it on a thread of its own while it is unpacked.
class UnpackFollower {
 public:
  virtual ~UnpackFollower() = default;

  // The content will be `size` bytes at `data`.
  virtual void start(const char* data, size_t size) = 0;
  // Whether it follows the content (started, and not given up or over).
  virtual bool running() const = 0;
  // The content now reaches `size` bytes at `data`.
  virtual void unpacked(const char* data, size_t size) = 0;
  // Stops following before the content moves or is freed.
  virtual void give_up() = 0;
};

// ---------------------------------------------------------------------------
// Gunzip. Python's and gzip(1)'s readers accept several concatenated members
// and zero padding after the last one; Live Sets are a single member, but a
// set recompressed by hand may not be.

// Content kept in memory without a believable size from the gzip trailer:
// real sets are a few tens of megabytes; past this a set's content is
// counted to its end before it is kept.
constexpr std::uint64_t kKeptWithoutTrailer = std::uint64_t{64} << 20;

class Gunzipper {
 public:
  Gunzipper(std::string what, std::uint64_t max_bytes);
  ~Gunzipper();
  Gunzipper(const Gunzipper&) = delete;
  Gunzipper& operator=(const Gunzipper&) = delete;

  // The content size as the last member's trailer records it (modulo 2^32),
  // and the size of the compressed data: the content is unpacked straight
  // into a buffer of the final size when the trailer can be believed.
  // Deflate packs at most 1032 bytes into one, so compressed data too short
  // to hold 2^32 more bytes than the trailer says hold exactly that many in
  // a single member; a trailer of a damaged or crafted file, or one of
  // several members, may say anything, and is caught when the content runs
  // past it. Content handed on in pieces is never kept whole.
  void size_hint(std::uint32_t isize, std::uint64_t compressed_size);

  // Has `check` read the content as it is unpacked (it must outlive the
  // unpacking, and end before the content does).
  void check_while_unpacking(UnpackFollower* check) { check_ = check; }

  // Hands the content on in pieces as it is unpacked instead of keeping it
  // whole: each piece is valid only during the call.
  void hand_on_in_pieces(std::function<void(std::string_view)> take);

  // Unpacks the content into the memory `room` lends, a piece at a time,
  // instead of keeping it whole: `filled(n)` tells that the next `n` bytes
  // of the room lent last hold content; the next room is asked for once it
  // is full. `room` gives at least one byte.
  void unpack_into(std::function<std::span<char>()> room, std::function<void(std::size_t)> filled);

  // Feeds the next piece of compressed data.
  void feed(const unsigned char* data, size_t size);

  // Ends the input; the content is then in buffer(), unless it ran past
  // what is kept (needs_second_pass).
  void finish();

  // The content ran past what was kept, and was only counted from there on:
  // it is within the bound, and the data are to be fed once more from their
  // start, into a buffer of the size now known.
  bool needs_second_pass() const { return counted_.has_value(); }
  void start_second_pass();

  ContentBuffer& buffer() { return out_; }

  // The content's size as the trailer records it (modulo 2^32, and not to
  // be relied on), known before the first piece is handed on.
  std::optional<std::uint64_t> recorded_size() const { return trailer_; }

 private:
  enum class State { in_member, between_members };

  static constexpr size_t kHandedPiece = size_t{1} << 20;

  void hand_on();
  void inflate_some();
  void grow();

  std::string what_;
  std::uint64_t max_bytes_;
  z_stream zs_;
  State state_ = State::in_member;
  size_t magic_seen_ = 0;
  int members_ = 0;
  bool fed_ = false;
  ContentBuffer out_;
  UnpackFollower* check_ = nullptr;
  // How much content is kept before the rest is only counted: what a
  // believable trailer says, and at least this much for any set.
  std::uint64_t kept_limit_ = kKeptWithoutTrailer;
  std::optional<std::uint64_t> counted_;  // the content's size so far, once counting
  std::vector<unsigned char> scratch_;    // where counted content is unpacked
  std::function<void(std::string_view)> take_;
  std::function<std::span<char>()> room_;
  std::function<void(std::size_t)> filled_;
  std::span<char> lent_;         // of the room lent last: what is not yet filled
  std::uint64_t handed_on_ = 0;  // content already handed to take_ or filled_
  std::optional<std::uint64_t> trailer_;
};

// Reads an open file in pieces into the decompressor, so a huge file is
// refused by the size bound instead of being read into memory first.
void gunzip_file(const files::InputFile& in, const std::string& what, Gunzipper& gz);

// The whole content of an open set (for wording where a fault lies).
std::string content_of(const files::InputFile& in, const std::string& what);

// Unpacks gzip data held in memory.
void gunzip_memory(std::string_view data, Gunzipper& gz);

// ---------------------------------------------------------------------------
// Gzip writer: one member, deflate level 9, header with the base name (as
// gzip(1) fills it) and no time stamp, so that the same set always gives the
// same bytes.
//
// Level 9 of a large set takes seconds on one core, so the content is cut
// into blocks that are deflated on several threads at once and joined into
// one deflate stream: every block but the last ends on a byte boundary with
// a sync flush, and each one is primed with the 32 KiB before it, so it can
// refer back as a single stream would. Where the cuts lie depends only on
// the content, so the file does not depend on the threads. A set of one
// block, or one saved where no thread is to be had, is compressed on the
// calling thread. An error of a worker is raised by the next add() or by
// finish().
class GzipBlocks {
 public:
  static constexpr size_t kBlock = LIVE_SET_GZIP_BLOCK;
  static constexpr size_t kWindow = size_t{1} << 15;

  explicit GzipBlocks(const std::filesystem::path& name_from);
  ~GzipBlocks() { stop(); }
  GzipBlocks(const GzipBlocks&) = delete;
  GzipBlocks& operator=(const GzipBlocks&) = delete;

  void add(std::string_view piece);
  std::string finish();

 private:
  struct Job {
    size_t index = 0;
    std::string input;
    std::string primer;  // the content just before the block
    bool last = false;
  };
  struct Done {
    std::string deflated;
    uLong crc = 0;
    size_t length = 0;
  };
  class Deflater;

  void submit(bool last);
  void work();
  void stop();

  static constexpr unsigned kMaxWorkers = 4;

  std::string header_;
  std::string block_;   // content not yet handed to a worker
  std::string primer_;  // the last 32 KiB handed on
  std::vector<Done> done_;  // by block; sized by the submitting thread under the lock
  size_t finished_ = 0;
  std::deque<Job> jobs_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::exception_ptr failure_;
  bool closing_ = false;
  bool started_ = false;        // whether the workers were asked for
  unsigned worker_count_ = 0;   // how many of them started
  workers::Group workers_;      // last: joined before the rest ends
};

}  // namespace velmora::live_set_internal
