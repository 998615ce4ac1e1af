#include "velmora/live_set/gzip_stream.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "platform/utf8/utf8.hpp"
#include "velmora/live_set/internal.hpp"
#include "velmora/live_set/live_set.hpp"

namespace velmora::live_set_internal {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Gunzip.

namespace {

// Whether `start`, the beginning of a file, is a Live Set's XML stored as it
// is: the root element <Ableton after an optional byte-order mark, XML
// declaration and blanks. Some users keep their sets so, for version
// control; Live itself always compresses them.
bool uncompressed_live_set(std::string_view start) {
  constexpr std::string_view blanks = " \t\r\n";
  const auto skip_blanks = [&] { start.remove_prefix(std::min(start.size(), start.find_first_not_of(blanks))); };
  if (start.starts_with("\xEF\xBB\xBF")) start.remove_prefix(3);
  skip_blanks();
  if (start.starts_with("<?xml")) {
    const std::size_t end = start.find("?>");
    if (end == std::string_view::npos) return false;
    start.remove_prefix(end + 2);
    skip_blanks();
  }
  constexpr std::string_view root = "<Ableton";
  return start.starts_with(root) && start.size() > root.size() &&
         (blanks.find(start[root.size()]) != std::string_view::npos || start[root.size()] == '>');
}

}  // namespace

Gunzipper::Gunzipper(std::string what, std::uint64_t max_bytes) : what_(std::move(what)), max_bytes_(max_bytes) {
  std::memset(&zs_, 0, sizeof zs_);
  // zlib fails here only for want of memory: the load turns that into its
  // one sentence for it, as it does for every other allocation.
  if (inflateInit2(&zs_, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
}

Gunzipper::~Gunzipper() { inflateEnd(&zs_); }

void Gunzipper::size_hint(std::uint32_t isize, std::uint64_t compressed_size) {
  constexpr std::uint64_t kMostPerByte = 1032;
  const bool believable = isize <= max_bytes_ && compressed_size < ((std::uint64_t{1} << 32) + isize) / kMostPerByte;
  if (isize <= max_bytes_) trailer_ = isize;
  if (!believable) return;
  if (take_ || room_) return;
  kept_limit_ = std::max<std::uint64_t>(kept_limit_, isize);
  out_.reserve(size_t{isize} + 1);
  if (check_) check_->start(out_.data(), isize);
}

void Gunzipper::hand_on_in_pieces(std::function<void(std::string_view)> take) {
  take_ = std::move(take);
  out_.reserve(kHandedPiece);
}

void Gunzipper::unpack_into(std::function<std::span<char>()> room, std::function<void(std::size_t)> filled) {
  room_ = std::move(room);
  filled_ = std::move(filled);
}

void Gunzipper::feed(const unsigned char* data, size_t size) {
  while (size > 0) {
    if (state_ == State::between_members) {
      while (size > 0 && *data == 0) {
        ++data;
        --size;
      }
      if (size == 0) return;
      magic_seen_ = 0;
      inflateReset(&zs_);
      state_ = State::in_member;
    }
    fed_ = true;
    // zlib words a wrong signature as a damaged header; a file that does
    // not start like gzip at all is simply not a Live Set.
    for (size_t i = 0; magic_seen_ + i < 2 && i < size; ++i) {
      static constexpr unsigned char magic[2] = {0x1f, 0x8b};
      if (data[i] != magic[magic_seen_ + i]) {
        if (members_ == 0 && magic_seen_ == 0 && i == 0 &&
            uncompressed_live_set(std::string_view(reinterpret_cast<const char*>(data), size))) {
          throw LiveSetNotGzipError(what_ +
                                    " is a Live Set stored uncompressed (plain XML): compress it with gzip, keeping "
                                    "its .als name, or open it in Live and save it.");
        }
        if (members_ == 0) throw LiveSetNotGzipError(what_ + " is not a Live Set: it is not a gzipped file.");
        throw LiveSetDamagedError(what_ + " is damaged: data after its compressed content are not gzip data.");
      }
    }
    const size_t piece = std::min<size_t>(size, UINT_MAX);
    zs_.next_in = const_cast<unsigned char*>(data);  // zlib's interface is not const-correct
    zs_.avail_in = static_cast<uInt>(piece);
    while (zs_.avail_in > 0 && state_ == State::in_member) inflate_some();
    const size_t consumed = piece - zs_.avail_in;
    magic_seen_ = std::min<size_t>(2, magic_seen_ + consumed);
    data += consumed;
    size -= consumed;
  }
}

void Gunzipper::finish() {
  // An empty file holds no member at all: empty content, as gzip(1) and
  // Python read it; the XML reader then reports it.
  if (state_ == State::in_member && fed_) {
    throw LiveSetTruncatedError(what_ +
                                " is incomplete: the compressed file ended before the end-of-stream marker was "
                                "reached.");
  }
  hand_on();
}

void Gunzipper::start_second_pass() {
  const std::uint64_t size = *counted_;
  counted_.reset();
  scratch_ = std::vector<unsigned char>();
  inflateReset(&zs_);
  state_ = State::in_member;
  magic_seen_ = 0;
  members_ = 0;
  fed_ = false;
  check_ = nullptr;  // given up when the counting began
  kept_limit_ = size;
  out_.set_size(0);
  out_.reserve(static_cast<size_t>(size) + 1);
}

void Gunzipper::hand_on() {
  if (!take_ || out_.size() == 0) return;
  handed_on_ += out_.size();
  const size_t size = out_.size();
  out_.set_size(0);
  take_(std::string_view(out_.data(), size));
}

void Gunzipper::inflate_some() {
  if (take_ && out_.size() == out_.capacity()) hand_on();
  if (room_ && lent_.empty()) lent_ = room_();
  if (!room_ && !counted_ && out_.size() == out_.capacity()) {
    // Content handed on in pieces is never kept whole, so never only
    // counted: its pieces go once.
    if (!take_ && out_.size() >= kept_limit_) {
      // Past what is kept, the content is only counted: a gzip bomb is
      // refused holding no more than that, however far it unpacks.
      counted_ = out_.size();
      scratch_.resize(size_t{1} << 20);
      if (check_) check_->give_up();
    } else {
      grow();
    }
  }
  // While the content is checked as it comes, it comes in pieces the
  // check can follow.
  constexpr size_t kCheckedPiece = size_t{1} << 20;
  const size_t room = room_     ? std::min<size_t>(lent_.size(), UINT_MAX)
                      : counted_ ? scratch_.size()
                                 : std::min<size_t>(out_.capacity() - out_.size(),
                                                    check_ && check_->running() ? kCheckedPiece : UINT_MAX);
  zs_.next_out = room_     ? reinterpret_cast<unsigned char*>(lent_.data())
                 : counted_ ? scratch_.data()
                            : reinterpret_cast<unsigned char*>(out_.data()) + out_.size();
  zs_.avail_out = static_cast<uInt>(room);
  const uInt in_before = zs_.avail_in;
  const int rc = inflate(&zs_, Z_NO_FLUSH);
  const size_t produced = room - zs_.avail_out;
  if (room_) {
    lent_ = lent_.subspan(produced);
    handed_on_ += produced;
    if (produced > 0) filled_(produced);
  } else if (counted_) {
    *counted_ += produced;
  } else {
    out_.set_size(out_.size() + produced);
    if (check_) check_->unpacked(out_.data(), out_.size());
  }
  const bool progress = in_before != zs_.avail_in || produced != 0;
  if (handed_on_ + (counted_ ? *counted_ : out_.size()) > max_bytes_) {
    throw LiveSetReadError(
        fmt::format("{} unpacks to more than {} MiB; sets this large are not read.", what_, max_bytes_ >> 20));
  }
  if (rc == Z_STREAM_END) {
    state_ = State::between_members;
    ++members_;
  } else if (rc == Z_DATA_ERROR) {
    throw LiveSetDamagedError(what_ + " is damaged: its compressed data are invalid (" +
                              (zs_.msg ? zs_.msg : "data error") + ").");
  } else if (rc == Z_MEM_ERROR) {
    throw std::bad_alloc();
  } else if ((rc != Z_OK && rc != Z_BUF_ERROR) || !progress) {
    throw LiveSetDamagedError(what_ + " could not be unpacked (zlib error " + std::to_string(rc) + ").");
  }
}

// Doubles while the content is small; past that, takes room for the whole
// bound at once. Pages are only used as they are written, so a set that
// runs past the bound is refused holding the bound once, never a copy of
// it beside a larger buffer, and no large content is copied twice.
void Gunzipper::grow() {
  if (check_) check_->give_up();
  constexpr size_t kDoublingLimit = size_t{64} << 20;
  const size_t bound = static_cast<size_t>(std::min<std::uint64_t>(std::min(kept_limit_, max_bytes_) + 1, SIZE_MAX));
  const size_t doubled = std::max<size_t>(out_.capacity() * 2, 1 << 20);
  const bool near_bound = doubled >= bound / 2;
  if ((doubled <= kDoublingLimit && !near_bound) || !out_.try_reserve(bound)) out_.reserve(std::min(doubled, bound));
}

namespace {

std::uint32_t trailer_size(const unsigned char* last4) {
  return std::uint32_t{last4[0]} | std::uint32_t{last4[1]} << 8 | std::uint32_t{last4[2]} << 16 |
         std::uint32_t{last4[3]} << 24;
}

}  // namespace

void gunzip_file(const files::InputFile& in, const std::string& what, Gunzipper& gz) {
  const auto read_at = [&](std::uint64_t offset, std::span<std::uint8_t> out) {
    try {
      return in.read_at(offset, out);
    } catch (const files::InputError& e) {
      throw LiveSetReadError(what + " cannot be read: " + e.what() + ".");
    }
  };
  unsigned char last4[4];
  if (in.size() >= 18 && read_at(in.size() - 4, last4) == 4) gz.size_hint(trailer_size(last4), in.size());
  std::vector<unsigned char> buf(1 << 20);
  const auto feed_all = [&] {
    for (std::uint64_t at = 0;;) {
      const std::size_t n = read_at(at, buf);
      if (n == 0) break;
      gz.feed(buf.data(), n);
      at += n;
    }
    gz.finish();
  };
  feed_all();
  if (!gz.needs_second_pass()) return;
  gz.start_second_pass();
  feed_all();
  if (gz.needs_second_pass()) throw LiveSetReadError(what + " cannot be read: it changed while it was read.");
}

std::string content_of(const files::InputFile& in, const std::string& what) {
  Gunzipper gz(what, MAX_LIVE_SET_BYTES);
  gunzip_file(in, what, gz);
  return gz.buffer().to_string();
}

void gunzip_memory(std::string_view data, Gunzipper& gz) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (data.size() >= 18) gz.size_hint(trailer_size(bytes + data.size() - 4), data.size());
  gz.feed(bytes, data.size());
  gz.finish();
  if (!gz.needs_second_pass()) return;
  gz.start_second_pass();
  gz.feed(bytes, data.size());
  gz.finish();
}

// ---------------------------------------------------------------------------
// Gzip writer.

namespace {

void put_le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFFu);
}

// The header's file name is ISO 8859-1 by the gzip format; a name that does
// not fit is left out rather than written wrongly.
std::optional<std::string> latin1_name(const fs::path& path) {
  std::string name = utf8::from_path(path.filename());
  if (name.size() >= 3 && name.compare(name.size() - 3, 3, ".gz") == 0) name.resize(name.size() - 3);
  std::string out;
  bool fits = true;
  const bool valid = utf8::decode_each(name, utf8::OnInvalid::reject, [&](char32_t cp) {
    fits = fits && cp <= 0xFF;
    out += static_cast<char>(cp);
  });
  if (!valid || !fits) return std::nullopt;
  if (out.empty()) return std::nullopt;
  return out;
}

// The member's header: deflate, the file's base name where it fits, no
// modification time (MTIME 0 is the format's "no time stamp"; a time of
// writing would make every save of the same set differ), maximum compression.
std::string gzip_header(const fs::path& name_from) {
  const auto name = latin1_name(name_from);
  constexpr std::uint32_t mtime = 0;
  std::string out;
  out += '\x1f';
  out += '\x8b';
  out += '\x08';                  // deflate
  out += name ? '\x08' : '\x00';  // FNAME
  put_le32(out, mtime);
  out += '\x02';  // maximum compression
  out += '\xff';  // operating system unknown
  if (name) {
    out += *name;
    out += '\0';
  }
  return out;
}

}  // namespace

// One raw deflate stream at level 9, reset for each block.
class GzipBlocks::Deflater {
 public:
  Deflater() {
    if (deflateInit2(&zs_, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw Error("Out of memory while compressing the Live Set.");
    }
  }
  ~Deflater() { deflateEnd(&zs_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  Done run(const Job& job) {
    if (deflateReset(&zs_) != Z_OK) throw Error("The Live Set could not be compressed.");
    if (!job.primer.empty() &&
        deflateSetDictionary(&zs_, reinterpret_cast<const Bytef*>(job.primer.data()),
                             static_cast<uInt>(job.primer.size())) != Z_OK) {
      throw Error("The Live Set could not be compressed.");
    }
    Done done;
    done.length = job.input.size();
    done.crc = crc32(0L, reinterpret_cast<const Bytef*>(job.input.data()), static_cast<uInt>(job.input.size()));
    const int flush = job.last ? Z_FINISH : Z_SYNC_FLUSH;
    // Deflated into room for the worst case, kept at its own size: the
    // blocks of a large set wait for each other in memory.
    std::string& out = scratch_;
    out.resize(deflateBound(&zs_, static_cast<uLong>(job.input.size())) + 16);
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(job.input.data()));
    zs_.avail_in = static_cast<uInt>(job.input.size());
    size_t used = 0;
    for (;;) {
      zs_.next_out = reinterpret_cast<Bytef*>(out.data()) + used;
      zs_.avail_out = static_cast<uInt>(out.size() - used);
      const int rc = deflate(&zs_, flush);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) throw Error("The Live Set could not be compressed.");
      used = out.size() - zs_.avail_out;
      // A sync flush is complete once deflate leaves room in the output.
      if (job.last ? rc == Z_STREAM_END : zs_.avail_in == 0 && zs_.avail_out > 0) break;
      out.resize(out.size() * 2);
    }
    done.deflated.assign(out.data(), used);
    return done;
  }

 private:
  z_stream zs_{};
  std::string scratch_;
};

GzipBlocks::GzipBlocks(const fs::path& name_from) : header_(gzip_header(name_from)) {}

void GzipBlocks::add(std::string_view piece) {
  while (!piece.empty()) {
    // A full block goes out once more content shows it is not the last.
    if (block_.size() == kBlock) submit(false);
    const size_t n = std::min(kBlock - block_.size(), piece.size());
    block_.append(piece.substr(0, n));
    piece.remove_prefix(n);
  }
}

std::string GzipBlocks::finish() {
  submit(true);
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return finished_ == done_.size() || failure_; });
    if (failure_) std::rethrow_exception(failure_);
  }
  stop();
  std::string out = std::move(header_);
  uLong crc = crc32(0L, Z_NULL, 0);
  std::uint64_t length = 0;
  for (Done& d : done_) {
    out += d.deflated;
    std::string().swap(d.deflated);
    crc = crc32_combine(crc, d.crc, static_cast<z_off_t>(d.length));
    length += d.length;
  }
  put_le32(out, static_cast<std::uint32_t>(crc));
  put_le32(out, static_cast<std::uint32_t>(length & 0xFFFFFFFFu));
  return out;
}

void GzipBlocks::submit(bool last) {
  Job job;
  job.index = done_.size();
  job.input = std::move(block_);
  job.primer = primer_;
  job.last = last;
  primer_.assign(job.input, job.input.size() - std::min(job.input.size(), kWindow), kWindow);
  block_.clear();
  block_.reserve(kBlock);
  if (last && job.index == 0) {
    Deflater deflater;
    done_.push_back(deflater.run(job));
    finished_ = 1;
    return;
  }
  std::unique_lock lock(mutex_);
  if (!started_) {
    started_ = true;
    worker_count_ = workers_.start(workers::threads_for(kMaxWorkers), [this] { work(); });
  }
  if (worker_count_ == 0) {
    // No thread to be had: the block is deflated here, in its turn.
    lock.unlock();
    Deflater deflater;
    Done done = deflater.run(job);
    lock.lock();
    done_.push_back(std::move(done));
    ++finished_;
    return;
  }
  changed_.wait(lock, [&] { return jobs_.size() < 2 * worker_count_ || failure_; });
  if (failure_) std::rethrow_exception(failure_);
  done_.emplace_back();
  jobs_.push_back(std::move(job));
  changed_.notify_all();
}

void GzipBlocks::work() {
  std::optional<Deflater> deflater;
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return !jobs_.empty() || closing_; });
    if (jobs_.empty() || failure_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    changed_.notify_all();
    lock.unlock();
    std::exception_ptr failure;
    Done done;
    try {
      if (!deflater) deflater.emplace();
      done = deflater->run(job);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    if (failure) {
      failure_ = failure;
    } else {
      done_[job.index] = std::move(done);
      ++finished_;
    }
    changed_.notify_all();
  }
}

void GzipBlocks::stop() {
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
    jobs_.clear();  // after a failure nobody waits for them
  }
  changed_.notify_all();
  workers_.join();
}

std::string compress_als(std::string_view content, const fs::path& name_from) {
  GzipBlocks gz(name_from);
  gz.add(content);
  return gz.finish();
}

}  // namespace velmora::live_set_internal
