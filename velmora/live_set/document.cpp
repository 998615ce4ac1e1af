// Live Set files: gzip framing, XML parsing and the byte-exact serialiser.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "platform/fs/fs.hpp"
#include "platform/utf8/utf8.hpp"
#include "velmora/live_set/internal.hpp"
#include "velmora/live_set/live_set.hpp"
#include "velmora/live_set/xml_check.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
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

// The most memory pugixml's tree takes per byte of content, with room to
// spare: a node costs 64 bytes and takes at least 2.5 bytes of text ("x<a/>"
// is two nodes), an attribute 40 bytes for at least 5 (' a=""').
constexpr std::uint64_t kTreeBytesPerContentByte = 40;

// Content from this size on is checked on a second thread; smaller content
// is over before a thread would have started.
constexpr size_t kCheckAlongsideFrom = size_t{1} << 20;

// Whether content of `size` bytes is checked on a second thread: large
// enough to gain by it, and small enough that its tree cannot outgrow the
// memory budget whatever the check finds.
bool checked_alongside(std::uint64_t size, std::uint64_t memory_budget) {
  return size >= kCheckAlongsideFrom && size <= memory_budget / kTreeBytesPerContentByte;
}

// The well-formedness check of a set's content on a thread of its own while
// the content is still being unpacked, reading each piece as soon as it is
// there, so that pugixml may parse the content in place as soon as both
// are over, without a copy of it for the check. Started only for content
// whose size the gzip trailer foretells; given up (and the content checked
// the ordinary way) when the content turns out longer or shorter, or has to
// move.
class UnpackCheck {
 public:
  UnpackCheck(std::string what, std::uint64_t memory_budget) : what_(std::move(what)), budget_(memory_budget) {}
  ~UnpackCheck() { give_up(); }
  UnpackCheck(const UnpackCheck&) = delete;
  UnpackCheck& operator=(const UnpackCheck&) = delete;

  // The content will be `size` bytes at `data`.
  void start(const char* data, size_t size) {
    if (!checked_alongside(size, budget_)) return;
    data_ = data;
    size_ = size;
    try {
      thread_ = std::thread([this] {
        try {
          outcome_ = live_set_internal::check_well_formed(
              data_, size_, [this](size_t end) { return wait_for(end); }, what_, budget_);
        } catch (...) {
          failure_ = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      // No thread to be had: the content is checked after unpacking.
    }
  }

  bool running() const { return thread_.joinable(); }

  // The content now reaches `size` bytes at `data`.
  void unpacked(const char* data, size_t size) {
    if (!running()) return;
    if (data != data_ || size > size_) {
      give_up();
      return;
    }
    const std::lock_guard lock(mutex_);
    unpacked_ = size;
    more_.notify_one();
  }

  // Stops the check before the content moves or is freed.
  void give_up() {
    if (!running()) return;
    {
      const std::lock_guard lock(mutex_);
      given_up_ = true;
      more_.notify_one();
    }
    thread_.join();
  }

  // Whether the check ran, or runs, over exactly this content.
  bool covers(const char* data, size_t size) const { return running() && data == data_ && size == size_; }

  // What check_well_formed returned, or what it threw.
  bool finish() {
    thread_.join();
    if (failure_) std::rethrow_exception(failure_);
    return *outcome_;
  }

 private:
  bool wait_for(size_t end) {
    std::unique_lock lock(mutex_);
    more_.wait(lock, [&] { return given_up_ || unpacked_ >= end; });
    return !given_up_;
  }

  std::string what_;
  std::uint64_t budget_;
  const char* data_ = nullptr;
  size_t size_ = 0;
  std::mutex mutex_;
  std::condition_variable more_;
  size_t unpacked_ = 0;
  bool given_up_ = false;
  std::thread thread_;
  std::optional<bool> outcome_;
  std::exception_ptr failure_;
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
  Gunzipper(std::string what, std::uint64_t max_bytes) : what_(std::move(what)), max_bytes_(max_bytes) {
    std::memset(&zs_, 0, sizeof zs_);
    // zlib fails here only for want of memory: the load turns that into its
    // one sentence for it, as it does for every other allocation.
    if (inflateInit2(&zs_, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~Gunzipper() { inflateEnd(&zs_); }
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
  void size_hint(std::uint32_t isize, std::uint64_t compressed_size) {
    constexpr std::uint64_t kMostPerByte = 1032;
    const bool believable = isize <= max_bytes_ && compressed_size < ((std::uint64_t{1} << 32) + isize) / kMostPerByte;
    if (isize <= max_bytes_) trailer_ = isize;
    if (!believable) return;
    if (take_ || room_) return;
    kept_limit_ = std::max<std::uint64_t>(kept_limit_, isize);
    out_.reserve(size_t{isize} + 1);
    if (check_) check_->start(out_.data(), isize);
  }

  // Has `check` read the content as it is unpacked (it must outlive the
  // unpacking, and end before the content does).
  void check_while_unpacking(UnpackCheck* check) { check_ = check; }

  // Hands the content on in pieces as it is unpacked instead of keeping it
  // whole: each piece is valid only during the call.
  void hand_on_in_pieces(std::function<void(std::string_view)> take) {
    take_ = std::move(take);
    out_.reserve(kHandedPiece);
  }

  // Unpacks the content into the memory `room` lends, a piece at a time,
  // instead of keeping it whole: `filled(n)` tells that the next `n` bytes
  // of the room lent last hold content; the next room is asked for once it
  // is full. `room` gives at least one byte.
  void unpack_into(std::function<std::span<char>()> room, std::function<void(std::size_t)> filled) {
    room_ = std::move(room);
    filled_ = std::move(filled);
  }

  // Feeds the next piece of compressed data.
  void feed(const unsigned char* data, size_t size) {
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

  // Ends the input; the content is then in buffer(), unless it ran past
  // what is kept (needs_second_pass).
  void finish() {
    // An empty file holds no member at all: empty content, as gzip(1) and
    // Python read it; the XML reader then reports it.
    if (state_ == State::in_member && fed_) {
      throw LiveSetTruncatedError(what_ +
                                  " is incomplete: the compressed file ended before the end-of-stream marker was "
                                  "reached.");
    }
    hand_on();
  }

  // The content ran past what was kept, and was only counted from there on:
  // it is within the bound, and the data are to be fed once more from their
  // start, into a buffer of the size now known.
  bool needs_second_pass() const { return counted_.has_value(); }
  void start_second_pass() {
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

  ContentBuffer& buffer() { return out_; }

  // The content's size as the trailer records it (modulo 2^32, and not to
  // be relied on), known before the first piece is handed on.
  std::optional<std::uint64_t> recorded_size() const { return trailer_; }

 private:
  enum class State { in_member, between_members };

  static constexpr size_t kHandedPiece = size_t{1} << 20;

  void hand_on() {
    if (!take_ || out_.size() == 0) return;
    handed_on_ += out_.size();
    const size_t size = out_.size();
    out_.set_size(0);
    take_(std::string_view(out_.data(), size));
  }

  void inflate_some() {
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
  void grow() {
    if (check_) check_->give_up();
    constexpr size_t kDoublingLimit = size_t{64} << 20;
    const size_t bound = static_cast<size_t>(std::min<std::uint64_t>(std::min(kept_limit_, max_bytes_) + 1, SIZE_MAX));
    const size_t doubled = std::max<size_t>(out_.capacity() * 2, 1 << 20);
    const bool near_bound = doubled >= bound / 2;
    if ((doubled <= kDoublingLimit && !near_bound) || !out_.try_reserve(bound)) out_.reserve(std::min(doubled, bound));
  }

  std::string what_;
  std::uint64_t max_bytes_;
  z_stream zs_;
  State state_ = State::in_member;
  size_t magic_seen_ = 0;
  int members_ = 0;
  bool fed_ = false;
  ContentBuffer out_;
  UnpackCheck* check_ = nullptr;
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

std::uint32_t trailer_size(const unsigned char* last4) {
  return std::uint32_t{last4[0]} | std::uint32_t{last4[1]} << 8 | std::uint32_t{last4[2]} << 16 |
         std::uint32_t{last4[3]} << 24;
}

// Opens a set's file for a load. Every reader of one load reads this one
// open file, so that all of them read the same content even when another
// file is put at the path while the load runs.
files::InputFile open_set(const fs::path& path, const std::string& what) {
  // Only regular files: opening a FIFO waits for a writer, and a device may
  // never end or act on being opened.
  try {
    files::InputFile in = files::open_input(path);
    if (live_set_internal::set_opened_hook) live_set_internal::set_opened_hook(path);
    return in;
  } catch (const files::InputError& e) {
    throw LiveSetReadError(what + " cannot be opened: " + e.what() + ".");
  }
}

// Reads an open file in pieces into the decompressor, so a huge file is
// refused by the size bound instead of being read into memory first.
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

// The whole content of an open set (for wording where a fault lies).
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
// Parsing.

bool is_text(pugi::xml_node n) { return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata; }

std::string position_in(std::string_view xml, std::ptrdiff_t offset) {
  const auto upto = xml.substr(0, std::min(static_cast<size_t>(std::max<std::ptrdiff_t>(offset, 0)), xml.size()));
  const size_t line = 1 + static_cast<size_t>(std::count(upto.begin(), upto.end(), '\n'));
  const size_t nl = upto.rfind('\n');
  const size_t column = 1 + (nl == std::string_view::npos ? upto.size() : upto.size() - nl - 1);
  return fmt::format("line {}, column {}", line, column);
}

// The well-formedness check of `content` on a thread of its own, over a copy
// (pugixml parses the original in place), for content whose tree cannot
// outgrow the memory budget whatever the check finds. Its outcome, or its
// exception, is taken by finish().
class CheckAlongside {
 public:
  CheckAlongside(std::string_view content, const std::string& what, std::uint64_t memory_budget) {
    if (!checked_alongside(content.size(), memory_budget)) return;
    if (!copy_.try_reserve(content.size())) return;
    std::memcpy(copy_.data(), content.data(), content.size());
    copy_.set_size(content.size());
    try {
      thread_ = std::thread([this, what, memory_budget] {
        try {
          outline_checked_ =
              live_set_internal::check_well_formed(std::string_view(copy_.data(), copy_.size()), what, memory_budget);
        } catch (...) {
          failure_ = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      // No thread to be had: the caller checks the content itself.
    }
  }
  ~CheckAlongside() {
    if (thread_.joinable()) thread_.join();
  }
  CheckAlongside(const CheckAlongside&) = delete;
  CheckAlongside& operator=(const CheckAlongside&) = delete;

  bool running() const { return thread_.joinable(); }

  // What check_well_formed returned, or what it threw.
  bool finish() {
    thread_.join();
    if (failure_) std::rethrow_exception(failure_);
    return outline_checked_;
  }

 private:
  ContentBuffer copy_;
  std::thread thread_;
  bool outline_checked_ = false;
  std::exception_ptr failure_;
};

// Trims checked content for a reading tree in place; the pages past the
// trimmed content go back before the tree is built (no fresh memory is
// touched for a copy: on a virtual machine the first touch of a page costs
// more than trimming the bytes it holds).
void trim_for_reading(ContentBuffer& buffer) {
  buffer.set_size(live_set_internal::trim_for_reading(buffer.data(), buffer.size(), buffer.data()));
  live_set_internal::release_unused_tail(buffer.data(), buffer.size() + 1);
}

// How each tree is parsed. parse_fragment keeps text outside the root, so
// that junk there and a second root can be refused (pugixml otherwise drops
// the one and accepts the other).
constexpr unsigned kWholeParse = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_fragment;
constexpr unsigned kReadingParse = pugi::parse_default | pugi::parse_fragment;

void settle_tree(pugi::xml_document& doc, const pugi::xml_parse_result& result, const std::string& what,
                 const std::function<std::string()>& original, bool outline_checked, AlsTree tree);

// Parses content held in `buffer`, which the document takes over. pugixml
// parses in place, so an error's position is found in `original()`, the
// content as it was. The check's findings come first, as if it had run
// before the parse.
pugi::xml_document parse_content(ContentBuffer& buffer, const std::string& what, std::uint64_t memory_budget,
                                 const std::function<std::string()>& original, UnpackCheck* unpack_check = nullptr,
                                 AlsTree tree = AlsTree::whole) {
  if (buffer.size() == 0) throw LiveSetXmlError(what + " is empty: no element found.");
  bool outline_checked = false;
  bool checked = false;
  if (unpack_check) {
    if (unpack_check->covers(buffer.data(), buffer.size())) {
      outline_checked = unpack_check->finish();
      checked = true;
    } else {
      unpack_check->give_up();
    }
  }
  CheckAlongside alongside(checked ? std::string_view() : std::string_view(buffer.data(), buffer.size()), what,
                           memory_budget);
  if (!checked && !alongside.running()) {
    outline_checked =
        live_set_internal::check_well_formed(std::string_view(buffer.data(), buffer.size()), what, memory_budget);
  }
  if (tree == AlsTree::for_reading) trim_for_reading(buffer);
  pugi::xml_document doc;
  const unsigned options = tree == AlsTree::whole ? kWholeParse : kReadingParse;
  const size_t size = buffer.size();
  const pugi::xml_parse_result result = doc.load_buffer_inplace_own(buffer.release(), size, options, pugi::encoding_auto);
  if (alongside.running()) outline_checked = alongside.finish();
  settle_tree(doc, result, what, original, outline_checked, tree);
  return doc;
}

// Refuses a tree whose parse failed or whose outline is not one document,
// once the check has had its say (`outline_checked`: what it returned), and
// takes the whitespace around the root out.
void settle_tree(pugi::xml_document& doc, const pugi::xml_parse_result& result, const std::string& what,
                 const std::function<std::string()>& original, bool outline_checked, AlsTree tree) {
  if (!result) {
    const std::string text = original();
    pugi::xml_parse_result fault = result;
    if (tree == AlsTree::for_reading) {
      // The trimmed content's fault lies elsewhere in the content as it
      // was: found and worded there, as the whole tree words it.
      // Parsed in place, as the whole tree is: pugixml words a construct cut
      // off at the content's end differently when it parses a copy.
      std::string copy = text;
      pugi::xml_document whole;
      const pugi::xml_parse_result again =
          whole.load_buffer_inplace(copy.data(), copy.size(), kWholeParse, pugi::encoding_auto);
      if (!again) fault = again;
    }
    throw LiveSetXmlError(fmt::format("{} is not well-formed XML: {} at {}.", what, fault.description(),
                                      position_in(text, fault.offset)));
  }
  int roots = 0;
  std::vector<pugi::xml_node> outside;
  for (pugi::xml_node c = doc.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) {
      if (++roots > 1) {
        throw LiveSetXmlError(what + " is not well-formed XML: it has more than one root element (" +
                              doc.document_element().name() + " and " + c.name() + ").");
      }
    } else if (is_text(c)) {
      const std::string_view text = c.value();
      if (c.type() == pugi::node_cdata || text.find_first_not_of(" \t\r\n") != std::string_view::npos) {
        throw LiveSetXmlError(what + " is not well-formed XML: it has text outside its root element.");
      }
      outside.push_back(c);
    }
  }
  if (roots == 0) throw LiveSetXmlError(what + " is not well-formed XML: no element found.");
  // The checking pass found a fault in the outline that the lines above did
  // not name (markup after the root element).
  if (!outline_checked) throw LiveSetXmlError(what + " is not well-formed XML: it has content after its root element.");
  // Whitespace around the root is not part of the tree; saving adds the
  // final line feed itself.
  for (pugi::xml_node c : outside) doc.remove_child(c);
}

// ---------------------------------------------------------------------------
// Serialiser. pugixml's own printer leaves '>' unescaped in attributes and
// writes "<C/>"; Live and the sets it writes use "<C />" and escape '>'
// everywhere, and the validator insists on the declaration line.

// Collects the serialised text; with a sink it hands the text on in pieces
// of about a megabyte, so a large set is never held whole a second time.
class BodyWriter {
 public:
  using Sink = std::function<void(std::string_view)>;
  explicit BodyWriter(Sink sink = nullptr) : sink_(std::move(sink)) {}

  void put(std::string_view s) {
    buf_.append(s);
    if (sink_ && buf_.size() >= kPiece) flush();
  }
  void put(char c) { buf_ += c; }
  void put_run(const char* from, const char* to) { buf_.append(from, static_cast<size_t>(to - from)); }

  char last() const { return buf_.empty() ? last_flushed_ : buf_.back(); }

  // The text not yet handed on, for appending in bulk; call settle() after.
  std::string& text() { return buf_; }
  void settle() {
    if (sink_ && buf_.size() >= kPiece) flush();
  }

  // Hands the rest to the sink; without a sink, gives the whole text.
  std::string finish() {
    if (!sink_) return std::move(buf_);
    flush();
    return {};
  }

 private:
  static constexpr size_t kPiece = 1 << 20;
  void flush() {
    if (buf_.empty()) return;
    last_flushed_ = buf_.back();
    sink_(buf_);
    buf_.clear();
  }

  Sink sink_;
  std::string buf_;
  char last_flushed_ = '\0';
};

// Rejects what XML 1.0 cannot carry, before any file is touched: bytes that
// are not UTF-8, and control characters other than tab, line feed and
// carriage return (a clip name taken from another program may hold them;
// written raw they would make a set that neither Live nor we can open).
void check_xml_text(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
        throw Error(fmt::format(
            "The Live Set cannot be saved: a name or value in it holds the control character U+{:04X}, which XML "
            "cannot carry.",
            c));
      }
      ++p;
      continue;
    }
    const auto decoded = utf8::decode(std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p)));
    if (!decoded) throw Error("The Live Set cannot be saved: a name or value in it is not UTF-8 text.");
    const auto cp = static_cast<std::uint32_t>(decoded->cp);
    if (cp == 0xFFFE || cp == 0xFFFF) {
      throw Error(fmt::format(
          "The Live Set cannot be saved: a name or value in it holds the character U+{:04X}, which XML cannot carry.",
          cp));
    }
    p += decoded->length;
  }
}

// Attribute values escape the quote and the blanks that a reader would
// otherwise normalise to spaces; text escapes only markup characters.
void escape_into(std::string& out, std::string_view s, bool in_attribute) {
  check_xml_text(s);
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char* rep = nullptr;
    switch (s[i]) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '"': rep = in_attribute ? "&quot;" : nullptr; break;
      case '\n': rep = in_attribute ? "&#10;" : nullptr; break;
      case '\r': rep = in_attribute ? "&#13;" : nullptr; break;
      case '\t': rep = in_attribute ? "&#09;" : nullptr; break;
      default: break;
    }
    if (!rep) continue;
    out.append(s.substr(run, i - run));
    out.append(rep);
    run = i + 1;
  }
  out.append(s.substr(run));
}

void put_escaped(BodyWriter& out, const char* s, bool in_attribute) {
  escape_into(out.text(), s, in_attribute);
  out.settle();
}

void put_name(BodyWriter& out, const char* name) {
  if (*name == '\0') throw Error("The Live Set cannot be saved: it holds an element or attribute without a name.");
  check_xml_text(name);
  out.put(name);
}

// An element is written in full when it has children or non-empty text;
// otherwise as one empty-element tag.
bool has_content(pugi::xml_node el) {
  for (pugi::xml_node c = el.first_child(); c; c = c.next_sibling()) {
    if (!is_text(c) || *c.value() != '\0') return true;
  }
  return false;
}

// Where each attribute value of a serialised element lies in the text.
struct ValueRanges {
  std::vector<const void*> attributes;  // pugixml's attribute records
  std::vector<std::pair<size_t, size_t>> ranges;
};

void open_element(BodyWriter& out, pugi::xml_node el, ValueRanges* ranges = nullptr) {
  out.put('<');
  put_name(out, el.name());
  for (pugi::xml_attribute a = el.first_attribute(); a; a = a.next_attribute()) {
    out.put(' ');
    put_name(out, a.name());
    out.put("=\"");
    const size_t begin = out.text().size();
    put_escaped(out, a.value(), true);
    if (ranges) {
      ranges->attributes.push_back(a.internal_object());
      ranges->ranges.emplace_back(begin, out.text().size());
    }
    out.put('"');
  }
}

void close_element(BodyWriter& out, pugi::xml_node el) {
  out.put("</");
  out.put(el.name());
  out.put('>');
}

// Writes one node that is not an element (text, comment, instruction).
void put_leaf(BodyWriter& out, pugi::xml_node n) {
  switch (n.type()) {
    case pugi::node_pcdata:
    case pugi::node_cdata:
      put_escaped(out, n.value(), false);
      break;
    case pugi::node_comment:
      check_xml_text(n.value());
      out.put("<!--");
      out.put(n.value());
      out.put("-->");
      break;
    case pugi::node_pi:
      out.put("<?");
      put_name(out, n.name());
      if (*n.value()) {
        check_xml_text(n.value());
        out.put(' ');
        out.put(n.value());
      }
      out.put("?>");
      break;
    default:
      break;  // declarations and doctypes belong to no element
  }
}

// The copies saved inside each element, by pugixml's element record.
using CopiesMap = std::unordered_map<const void*, std::vector<const ElementCopies*>>;

// Walks the tree without recursion, so deeply nested input cannot exhaust
// the stack. `ranges` (only without a sink) records where attribute values
// lie in the text.
void put_tree(BodyWriter& out, pugi::xml_node root, const CopiesMap& copies = {}, ValueRanges* ranges = nullptr) {
  const auto copies_in = [&](pugi::xml_node el) -> const std::vector<const ElementCopies*>* {
    if (copies.empty()) return nullptr;
    const auto hit = copies.find(el.internal_object());
    return hit == copies.end() ? nullptr : &hit->second;
  };
  const auto close = [&](pugi::xml_node el) {
    if (const auto* inside = copies_in(el)) {
      for (const ElementCopies* list : *inside) {
        list->write(out.text());
        out.settle();
      }
    }
    close_element(out, el);
  };
  const auto has_copies = [&](pugi::xml_node el) {
    const auto* inside = copies_in(el);
    return inside && std::any_of(inside->begin(), inside->end(), [](const ElementCopies* c) { return c->size() > 0; });
  };
  pugi::xml_node n = root;
  for (;;) {
    bool descended = false;
    if (n.type() == pugi::node_element) {
      open_element(out, n, ranges);
      if (!has_content(n) && !has_copies(n)) {
        out.put(" />");
      } else {
        out.put('>');
        if (n.first_child()) {
          n = n.first_child();
          descended = true;
        } else {
          close(n);
        }
      }
    } else {
      put_leaf(out, n);
    }
    if (descended) continue;
    while (n != root && !n.next_sibling()) {
      n = n.parent();
      close(n);
    }
    if (n == root) return;
    n = n.next_sibling();
  }
}

// Declaration, tree, the root's tail and the final line feed.
std::string put_document(pugi::xml_node root, BodyWriter::Sink sink, const std::vector<CopiesInside>& inside) {
  CopiesMap copies;
  for (const CopiesInside& c : inside) {
    if (c.parent && c.copies) copies[c.parent.internal_object()].push_back(c.copies);
  }
  if (root.type() == pugi::node_document) {
    root = root.find_child([](pugi::xml_node c) { return c.type() == pugi::node_element; });
  }
  if (root.type() != pugi::node_element) throw Error("The Live Set cannot be saved: it has no root element.");
  BodyWriter out(std::move(sink));
  out.put(ALS_DECLARATION);
  put_tree(out, root, copies);
  // The root's tail: text that a caller placed after the root element.
  if (root.parent().type() == pugi::node_document) {
    for (pugi::xml_node t = root.next_sibling(); t && is_text(t); t = t.next_sibling()) put_leaf(out, t);
  }
  if (out.last() != '\n') out.put('\n');
  return out.finish();
}

// ---------------------------------------------------------------------------
// Gzip writer: one member, deflate level 9, header with the base name (as
// gzip(1) fills it) and no time stamp, so that the same set always gives the
// same bytes.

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

// Level 9 of a large set takes seconds on one core, so the content is cut
// into blocks that are deflated on several threads at once and joined into
// one deflate stream: every block but the last ends on a byte boundary with
// a sync flush, and each one is primed with the 32 KiB before it, so it can
// refer back as a single stream would. Where the cuts lie depends only on
// the content, so the file does not depend on the threads. A set of one
// block is compressed on the calling thread. An error of a worker is raised
// by the next add() or by finish().
class GzipBlocks {
 public:
  static constexpr size_t kBlock = LIVE_SET_GZIP_BLOCK;
  static constexpr size_t kWindow = size_t{1} << 15;

  explicit GzipBlocks(const fs::path& name_from) : header_(gzip_header(name_from)) {}
  ~GzipBlocks() { stop(); }
  GzipBlocks(const GzipBlocks&) = delete;
  GzipBlocks& operator=(const GzipBlocks&) = delete;

  void add(std::string_view piece) {
    while (!piece.empty()) {
      // A full block goes out once more content shows it is not the last.
      if (block_.size() == kBlock) submit(false);
      const size_t n = std::min(kBlock - block_.size(), piece.size());
      block_.append(piece.substr(0, n));
      piece.remove_prefix(n);
    }
  }

  std::string finish() {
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

  // One raw deflate stream at level 9, reset for each block.
  class Deflater {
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

  void submit(bool last) {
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
    if (workers_.empty()) {
      const unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWorkers);
      for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { work(); });
    }
    changed_.wait(lock, [&] { return jobs_.size() < 2 * workers_.size() || failure_; });
    if (failure_) std::rethrow_exception(failure_);
    done_.emplace_back();
    jobs_.push_back(std::move(job));
    changed_.notify_all();
  }

  void work() {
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

  void stop() {
    {
      const std::lock_guard lock(mutex_);
      closing_ = true;
      jobs_.clear();  // after a failure nobody waits for them
    }
    changed_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
  }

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
  std::vector<std::thread> workers_;
};

// ---------------------------------------------------------------------------
// The reading tree of a set, built while the set is unpacked: the content
// goes past in pieces, the check reads a copy of each piece on a thread of
// its own and the trimming keeps only the copy the tree is parsed from, so
// the content is never held whole (on a virtual machine the first touch of
// each page of a large set's text costs more than unpacking it).

// The content as it is unpacked, for the check and the trimming on threads
// of their own: copied into a few slots that both read in turn, each taken
// again once both have moved past it.
class PieceFeed {
 public:
  static constexpr size_t kSlot = size_t{1} << 20;
  static_assert(kSlot % live_set_internal::kCheckedChunk == 0, "a chunk of the check lies in one slot");
  enum Reader { check_reader, trim_reader };

  PieceFeed() {
    for (auto& slot : slots_) slot = std::make_unique_for_overwrite<char[]>(kSlot);
  }

  // The next bytes of the content; waits while a reader is a few slots
  // behind. Nothing once both are done.
  void put(std::string_view bytes) {
    while (!bytes.empty()) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return room(); });
      if (done_[check_reader] && done_[trim_reader]) return;
      const size_t at = produced_ % kSlot;
      char* slot = slots_[(produced_ / kSlot) % kSlots].get();
      lock.unlock();
      // The readers read only what was produced, and not from this slot.
      const size_t n = std::min(bytes.size(), kSlot - at);
      std::memcpy(slot + at, bytes.data(), n);
      bytes.remove_prefix(n);
      lock.lock();
      produced_ += n;
      changed_.notify_all();
    }
  }

  // The content has ended (`complete`), or will not be read to its end.
  void end(bool complete) {
    const std::lock_guard lock(mutex_);
    ended_ = true;
    abandoned_ = !complete;
    changed_.notify_all();
  }

  // The reader reads no more: nothing waits for it.
  void done(Reader reader) {
    const std::lock_guard lock(mutex_);
    done_[reader] = true;
    changed_.notify_all();
  }

  // CheckedContent::next: a chunk is handed on once the content is seen to
  // go on past it, or to end with it.
  bool next(size_t at, std::string_view& chunk, bool& last) {
    std::unique_lock lock(mutex_);
    move(check_reader, at);
    changed_.wait(lock, [&] { return produced_ > at + live_set_internal::kCheckedChunk || ended_; });
    if (abandoned_) return false;
    const size_t n = std::min(live_set_internal::kCheckedChunk, produced_ - at);
    last = at + n == produced_ && ended_;
    chunk = std::string_view(slots_[(at / kSlot) % kSlots].get() + at % kSlot, n);
    return true;
  }

  // CheckedContent::ended_size. The check reads no more chunks: the content
  // goes on past it, also when it stopped at a fault early on.
  std::optional<size_t> ended_size() {
    std::unique_lock lock(mutex_);
    done_[check_reader] = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return ended_; });
    if (abandoned_) return std::nullopt;
    return produced_;
  }

  // For the trimming: what there is from `at` on, up to its slot's end;
  // false at the content's end.
  bool take(size_t at, std::string_view& piece) {
    std::unique_lock lock(mutex_);
    move(trim_reader, at);
    changed_.wait(lock, [&] { return produced_ > at || ended_; });
    if (abandoned_ || produced_ == at) return false;
    const size_t n = std::min(produced_ - at, kSlot - at % kSlot);
    piece = std::string_view(slots_[(at / kSlot) % kSlots].get() + at % kSlot, n);
    return true;
  }

 private:
  static constexpr size_t kSlots = 8;

  // Called locked: everything before `at`'s slot may be taken again.
  void move(Reader reader, size_t at) {
    reading_slot_[reader] = at / kSlot;
    changed_.notify_all();
  }

  bool room() const {
    size_t slowest = SIZE_MAX;
    for (int r : {check_reader, trim_reader}) {
      if (!done_[r]) slowest = std::min(slowest, reading_slot_[r]);
    }
    return slowest == SIZE_MAX || produced_ / kSlot < slowest + kSlots;
  }

  std::array<std::unique_ptr<char[]>, kSlots> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t produced_ = 0;
  std::array<size_t, 2> reading_slot_{};
  std::array<bool, 2> done_{};
  bool ended_ = false;
  bool abandoned_ = false;
};

// No thread was to be had: the set is read whole instead.
struct NotInPieces {};

// The reading tree of trimmed content of `size` bytes, as far as its room
// is backed ahead: a large arrangement's clips take about 3.5 bytes per byte
// (an element of 64 bytes and an attribute of 40 for about 35 bytes of text).
std::size_t tree_room_for(std::size_t size) { return size / 2 * 7; }

// The room of the reading tree, backed on a thread of its own while the set
// is unpacked and trimmed, as far as the trimmed copy so far foretells the
// tree, and on while the tree is parsed.
class RoomBacking {
 public:
  // Made on the thread that parses, in its TreeMemoryScope.
  explicit RoomBacking(std::size_t content_size) : room_(tree_room_for(content_size)) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No thread: the pages are backed as the parser touches them.
    }
  }
  ~RoomBacking() { stop(); }
  RoomBacking(const RoomBacking&) = delete;
  RoomBacking& operator=(const RoomBacking&) = delete;

  // The trimmed copy has reached `size` bytes.
  void trimmed(std::size_t size) {
    const std::lock_guard lock(mutex_);
    wanted_ = tree_room_for(size);
    changed_.notify_one();
  }

  void stop() {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard lock(mutex_);
      stopped_ = true;
      changed_.notify_one();
    }
    thread_.join();
  }

 private:
  void run() {
    constexpr std::size_t kStep = std::size_t{8} << 20;
    std::size_t backed = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopped_ || wanted_ > backed; });
      if (stopped_) return;
      backed = std::min(wanted_, backed + kStep);
      lock.unlock();
      room_.back(backed);
      lock.lock();
    }
  }

  live_set_internal::TreeRoom room_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t wanted_ = 0;
  bool stopped_ = false;
  std::thread thread_;
};

// Unpacks the set once more for the check, on a thread of its own, so that
// the trimming and the tree need not wait for the check, the slowest of
// them: the check then goes on while the tree is parsed. It reads the file
// the load opened, so the content is the one the load unpacks; should this
// unpacking fail where that one does not, the check is given up (and the
// set read whole).
class CheckUnpacking {
 public:
  CheckUnpacking(const files::InputFile& in, const std::string& what) {
    feed_.done(PieceFeed::trim_reader);
    thread_ = std::thread([this, &in, what] {
      try {
        Gunzipper gz(what, MAX_LIVE_SET_BYTES);
        gz.hand_on_in_pieces([this](std::string_view piece) {
          if (stopped_.load(std::memory_order_relaxed)) throw Stopped{};
          feed_.put(piece);
        });
        gunzip_file(in, what, gz);
        feed_.end(true);
      } catch (...) {
        feed_.end(false);
      }
    });
  }
  ~CheckUnpacking() { stop(); }
  CheckUnpacking(const CheckUnpacking&) = delete;
  CheckUnpacking& operator=(const CheckUnpacking&) = delete;

  PieceFeed& feed() { return feed_; }

  // Once the check reads no more (it has ended, or never began): the rest
  // is not unpacked.
  void stop() {
    if (!thread_.joinable()) return;
    stopped_ = true;
    feed_.end(false);
    feed_.done(PieceFeed::check_reader);
    thread_.join();
  }

 private:
  struct Stopped {};
  PieceFeed feed_;
  std::atomic<bool> stopped_ = false;
  std::thread thread_;
};

// A reading of a tree made before the check's verdict: the lines and the
// progress it emitted, in their order, and what it threw, kept until the
// verdict, then given out or dropped.
class HeldReading {
 public:
  explicit HeldReading(const std::function<void()>& read) {
    // Lines and progress come one at a time under the sinks' own lock.
    SinkRedirect hold([this](std::string_view line) { events_.push_back({std::string(line), false, {}, 0, 0}); },
                      [this](const Progress& p) {
                        events_.push_back({std::string(p.stage), true, std::string(p.item), p.index, p.count});
                      });
    try {
      read();
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  // Emits what the reading emitted and throws what it threw.
  void give_out() const {
    for (const Event& e : events_) {
      if (e.progress) {
        emit_progress({e.text, e.item, e.index, e.count});
      } else {
        emit(e.text);
      }
    }
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  struct Event {
    std::string text;  // the line, or the progress's stage
    bool progress;
    std::string item;
    std::size_t index;
    std::size_t count;
  };
  std::vector<Event> events_;
  std::exception_ptr failure_;
};

// Reads the open set `in` into `doc` as the reading tree; false when it is
// to be read whole. The check reads the content in the chunks it reads the
// whole content in, and counts it as if its size had been known from the
// start, so that it refuses the same sets with the same sentences. With
// `read`, a tree whole before the check's verdict is read at once, into
// `held`, while the check goes on.
bool reading_tree_in_pieces(const files::InputFile& in, pugi::xml_document& doc, AlsFraming* framing,
                            const std::string& what, const std::function<void()>* read = nullptr,
                            std::optional<HeldReading>* held = nullptr) {
  Gunzipper gz(what, MAX_LIVE_SET_BYTES);
  std::uint64_t unpacked = 0;
  ContentBuffer trimmed;
  std::optional<live_set_internal::ReadingTrim> trim;
  PieceFeed feed;
  // Ends after the check, which reads from it.
  std::optional<CheckUnpacking> check_unpacking;
  std::thread check;
  std::thread trimming;
  std::optional<bool> outline_checked;
  std::exception_ptr check_failure;
  std::exception_ptr trim_failure;
  std::atomic<bool> refused = false;  // the check threw: nothing more is trimmed
  std::string head;
  char last = '\0';
  // Outlives the threads, which tell it how far the trimmed copy has come.
  std::optional<RoomBacking> backing;
  struct Join {
    PieceFeed& feed;
    std::optional<CheckUnpacking>& check_unpacking;
    std::thread& check;
    std::thread& trimming;
    ~Join() {
      if (!check.joinable() && !trimming.joinable()) return;
      feed.end(false);
      if (check_unpacking) check_unpacking->feed().end(false);
      if (check.joinable()) check.join();
      if (trimming.joinable()) trimming.join();
    }
  } join{feed, check_unpacking, check, trimming};
  // Room for the copy: the content's size as the trailer records it; when
  // the content runs past that, doubling while small, and past that the
  // bound at once (pages are touched only as they are written).
  const auto make_room = [&](size_t more) {
    const size_t needed = trim->size() + trim->kept() + more + 1;
    if (needed <= trimmed.capacity()) return;
    constexpr size_t kDoublingLimit = size_t{64} << 20;
    trimmed.set_size(trim->size());
    const size_t doubled = std::max(trimmed.capacity() * 2, needed);
    if (doubled <= kDoublingLimit || !trimmed.try_reserve(static_cast<size_t>(MAX_LIVE_SET_BYTES) + 1)) {
      trimmed.reserve(doubled);
    }
    trim->moved_to(trimmed.data());
  };
  const auto start = [&] {
    const auto recorded = static_cast<size_t>(gz.recorded_size().value_or(0));
    trimmed.reserve(recorded + 1);
    trim.emplace(trimmed.data());
    if (recorded >= kCheckAlongsideFrom) backing.emplace(recorded);
    try {
      feed.done(PieceFeed::check_reader);
      PieceFeed& checked = check_unpacking.emplace(in, what).feed();
      check = std::thread([&] {
        try {
          live_set_internal::CheckedContent content;
          content.next = [&](size_t at, std::string_view& chunk, bool& is_last) {
            return checked.next(at, chunk, is_last);
          };
          content.ended_size = [&] { return checked.ended_size(); };
          outline_checked = live_set_internal::check_well_formed(content, what, MAX_LIVE_SET_MEMORY);
        } catch (...) {
          check_failure = std::current_exception();
          refused = true;
        }
        checked.done(PieceFeed::check_reader);
      });
      trimming = std::thread([&] {
        // The copy grows, when it must, in memory for trees as it began.
        const live_set_internal::TreeMemoryScope tree_memory;
        try {
          std::string_view piece;
          for (size_t at = 0; !refused.load(std::memory_order_relaxed) && feed.take(at, piece); at += piece.size()) {
            make_room(piece.size());
            trim->feed(piece);
            if (backing) backing->trimmed(trim->size());
          }
        } catch (...) {
          trim_failure = std::current_exception();
        }
        feed.done(PieceFeed::trim_reader);
      });
    } catch (const std::system_error&) {
      throw NotInPieces{};
    }
  };
  try {
    gz.hand_on_in_pieces([&](std::string_view piece) {
      if (!check.joinable()) start();
      unpacked += piece.size();
      if (head.size() < 64) head.append(piece.substr(0, 64 - head.size()));
      last = piece.back();
      feed.put(piece);
    });
    gunzip_file(in, what, gz);
  } catch (const NotInPieces&) {
    return false;
  }
  // Empty content is refused by the whole read, in its own words.
  if (unpacked == 0) return false;
  feed.end(true);
  trimming.join();
  std::optional<pugi::xml_parse_result> result;
  const auto parse = [&] {
    const size_t size = trimmed.size();
    result = doc.load_buffer_inplace_own(trimmed.release(), size, kReadingParse, pugi::encoding_auto);
  };
  if (!trim_failure && !refused) {
    make_room(0);
    trimmed.set_size(trim->finish());
    if (backing) backing->trimmed(trimmed.size());
    // A copy whose tree cannot outgrow the budget whatever the check finds
    // is parsed while the check goes on; its findings still come first.
    if (checked_alongside(trimmed.size(), MAX_LIVE_SET_MEMORY)) parse();
  }
  // The tree is read while the check goes on, if it will stand should the
  // check pass: settling it again after the verdict changes nothing more.
  if (read && result && *result && !refused.load()) {
    // Whatever stops it here is met again, in its turn, after the verdict.
    bool settles = true;
    try {
      settle_tree(doc, *result, what, [&] { return content_of(in, what); }, true, AlsTree::for_reading);
    } catch (...) {
      settles = false;
    }
    if (settles) {
      // What the tree left of its room goes back before the reading.
      if (backing) backing->stop();
      live_set_internal::TreeMemoryScope::leave();
      live_set_internal::TreeMemoryScope::enter();
      held->emplace(*read);
    }
  }
  check.join();
  check_unpacking->stop();
  if (framing) {
    framing->head = head;
    framing->ends_with_line_feed = last == '\n';
  }
  if (check_failure) std::rethrow_exception(check_failure);
  if (trim_failure) std::rethrow_exception(trim_failure);
  if (!outline_checked) {
    if (held) held->reset();
    doc.reset();
    return false;
  }
  if (!result) parse();
  if (backing) backing->stop();
  settle_tree(doc, *result, what, [&] { return content_of(in, what); }, *outline_checked, AlsTree::for_reading);
  return true;
}

// The tree of the open set `in` from its whole content, checked while it is
// unpacked.
pugi::xml_document tree_of_whole_content(const files::InputFile& in, AlsFraming* framing, const std::string& what,
                                         AlsTree tree) {
  Gunzipper gz(what, MAX_LIVE_SET_BYTES);
  // Declared after the content, so that it ends first.
  UnpackCheck check(what, MAX_LIVE_SET_MEMORY);
  gz.check_while_unpacking(&check);
  gunzip_file(in, what, gz);
  ContentBuffer& content = gz.buffer();
  if (framing) {
    framing->head.assign(content.data() ? content.data() : "", std::min<size_t>(content.size(), 64));
    framing->ends_with_line_feed = content.size() > 0 && content.data()[content.size() - 1] == '\n';
  }
  return parse_content(content, what, MAX_LIVE_SET_MEMORY, [&] { return content_of(in, what); }, &check, tree);
}

// Out of memory anywhere in a load ends in a sentence that names the file.
template <class F>
auto naming_out_of_memory(const std::string& what, F&& read) {
  try {
    return read();
  } catch (const std::bad_alloc&) {
    throw LiveSetReadError(what + " cannot be read: there is not enough memory for it.");
  }
}

}  // namespace

// ---------------------------------------------------------------------------

std::string gunzip(std::string_view data, const std::string& what, std::uint64_t max_bytes) {
  return naming_out_of_memory(what, [&] {
    Gunzipper gz(what, max_bytes);
    gunzip_memory(data, gz);
    return gz.buffer().to_string();
  });
}

std::string read_als_bytes(const fs::path& path) {
  const std::string what = printable_path(path);
  return naming_out_of_memory(what, [&] { return content_of(open_set(path, what), what); });
}

pugi::xml_document parse_als_xml(std::string_view xml, const std::string& what, std::uint64_t memory_budget) {
  return naming_out_of_memory(what, [&] {
    const live_set_internal::TreeMemoryScope tree_memory;
    ContentBuffer buffer;
    buffer.reserve(xml.size() + 1);
    if (!xml.empty()) std::memcpy(buffer.data(), xml.data(), xml.size());
    buffer.set_size(xml.size());
    return parse_content(buffer, what, memory_budget, [&] { return std::string(xml); });
  });
}

pugi::xml_document load_als(const fs::path& path, AlsFraming* framing, AlsTree tree) {
  const std::string what = printable_path(path);
  return naming_out_of_memory(what, [&] {
    // The content and the tree parsed in place from it.
    const live_set_internal::TreeMemoryScope tree_memory;
    const files::InputFile in = open_set(path, what);
    if (tree == AlsTree::for_reading) {
      pugi::xml_document doc;
      if (reading_tree_in_pieces(in, doc, framing, what)) return doc;
    }
    return tree_of_whole_content(in, framing, what, tree);
  });
}

void load_als_and_read(const fs::path& path, pugi::xml_document& doc, const std::function<void()>& read) {
  const std::string what = printable_path(path);
  std::optional<HeldReading> held;
  naming_out_of_memory(what, [&] {
    const live_set_internal::TreeMemoryScope tree_memory;
    const files::InputFile in = open_set(path, what);
    if (!reading_tree_in_pieces(in, doc, nullptr, what, &read, &held)) {
      doc = tree_of_whole_content(in, nullptr, what, AlsTree::for_reading);
    }
  });
  // What the reading threw is its own, as if it had run now.
  if (held) {
    held->give_out();
  } else {
    read();
  }
}

namespace live_set_internal {

std::function<void(const fs::path&)> set_opened_hook;

void unpack_into(const fs::path& path, const std::function<std::span<char>()>& room,
                 const std::function<void(std::size_t)>& filled) {
  const std::string what = printable_path(path);
  naming_out_of_memory(what, [&] {
    Gunzipper gz(what, MAX_LIVE_SET_BYTES);
    gz.unpack_into(room, filled);
    gunzip_file(open_set(path, what), what, gz);
  });
}

}  // namespace live_set_internal

std::string serialize_als(pugi::xml_node root, const std::vector<CopiesInside>& copies) {
  return put_document(root, nullptr, copies);
}

// ---------------------------------------------------------------------------
// Copies of one element as text.

struct ElementCopies::Pattern {
  pugi::xml_node element;
  std::string text;  // the serialised element
  std::vector<std::pair<size_t, size_t>> ranges;  // per slot: its escaped value in `text`
  std::unordered_map<const void*, std::uint32_t> slot_of;  // attribute record -> slot
};

ElementCopies::ElementCopies(pugi::xml_node pattern) {
  if (pattern.type() != pugi::node_element) throw Error("A copied element is not an element.");
  auto made = std::make_shared<Pattern>();
  made->element = pattern;
  BodyWriter out;
  ValueRanges ranges;
  put_tree(out, pattern, {}, &ranges);
  made->text = out.finish();
  made->ranges = std::move(ranges.ranges);
  for (std::uint32_t slot = 0; slot < ranges.attributes.size(); ++slot) {
    made->slot_of.emplace(ranges.attributes[slot], slot);
  }
  pattern_ = std::move(made);
}

ElementCopies::~ElementCopies() = default;
ElementCopies::ElementCopies(ElementCopies&&) noexcept = default;
ElementCopies& ElementCopies::operator=(ElementCopies&&) noexcept = default;

ElementCopies ElementCopies::sibling() const {
  ElementCopies other;
  other.pattern_ = pattern_;
  return other;
}

pugi::xml_node ElementCopies::pattern() const { return pattern_->element; }

std::size_t ElementCopies::size() const { return first_change_.size(); }

void ElementCopies::add_copy() { first_change_.push_back(changes_.size()); }

void ElementCopies::set(pugi::xml_attribute attr, std::string_view value) {
  if (first_change_.empty()) throw Error("A value was set before any copy of the element was started.");
  const auto hit = pattern_->slot_of.find(attr.internal_object());
  if (hit == pattern_->slot_of.end()) throw Error("A copied element has no such attribute to set.");
  const std::uint32_t slot = hit->second;
  const auto mine = changes_.begin() + static_cast<std::ptrdiff_t>(first_change_.back());
  const auto known = std::find_if(mine, changes_.end(), [&](const Change& c) { return c.slot == slot; });
  // The pattern's own value needs no record of its own.
  if (known == changes_.end() && value == std::string_view(attr.value())) return;
  if (values_.size() + value.size() > UINT32_MAX) throw Error("The copied elements hold too much text.");
  const Change change{slot, static_cast<std::uint32_t>(values_.size()), static_cast<std::uint32_t>(value.size())};
  values_.append(value);
  if (known != changes_.end()) {
    *known = change;
  } else {
    changes_.push_back(change);
  }
}

std::string_view ElementCopies::value(std::size_t index, pugi::xml_attribute attr) const {
  const auto hit = pattern_->slot_of.find(attr.internal_object());
  if (hit == pattern_->slot_of.end() || index >= size()) return attr.value();
  const size_t end = index + 1 < size() ? first_change_[index + 1] : changes_.size();
  for (size_t i = first_change_[index]; i < end; ++i) {
    if (changes_[i].slot == hit->second) return std::string_view(values_).substr(changes_[i].offset, changes_[i].length);
  }
  return attr.value();
}

void ElementCopies::write(std::string& out) const {
  const Pattern& p = *pattern_;
  std::vector<Change> mine;
  for (size_t index = 0; index < size(); ++index) {
    const size_t end = index + 1 < size() ? first_change_[index + 1] : changes_.size();
    mine.assign(changes_.begin() + static_cast<std::ptrdiff_t>(first_change_[index]),
                changes_.begin() + static_cast<std::ptrdiff_t>(end));
    std::sort(mine.begin(), mine.end(), [](const Change& a, const Change& b) { return a.slot < b.slot; });
    size_t cursor = 0;
    for (const Change& c : mine) {
      const auto [begin, after] = p.ranges[c.slot];
      out.append(p.text, cursor, begin - cursor);
      escape_into(out, std::string_view(values_).substr(c.offset, c.length), true);
      cursor = after;
    }
    out.append(p.text, cursor);
  }
}

std::string compress_als(std::string_view content, const fs::path& name_from) {
  GzipBlocks gz(name_from);
  gz.add(content);
  return gz.finish();
}

namespace {

// The whole file save_als writes, compressed in memory: a tree that cannot
// be written fails before any file is touched.
std::string als_file_bytes(pugi::xml_node root, const fs::path& path, const std::vector<CopiesInside>& copies) {
  GzipBlocks gz(path);
  put_document(root, [&](std::string_view piece) { gz.add(piece); }, copies);
  return gz.finish();
}

}  // namespace

void save_als(pugi::xml_node root, const fs::path& path, const std::vector<CopiesInside>& copies) {
  const std::string file = als_file_bytes(root, path, copies);
  try {
    files::replace_file(path, [&](files::File& out) { out.write(file); });
  } catch (const files::Error& e) {
    throw Error("The Live Set " + printable_path(path) + " cannot be written: " + e.what() + ".");
  }
}

bool save_new_als(pugi::xml_node root, const fs::path& path, const std::vector<CopiesInside>& copies) {
  const std::string file = als_file_bytes(root, path, copies);
  try {
    return files::create_file(path, [&](files::File& out) { out.write(file); });
  } catch (const files::Error& e) {
    throw Error("The Live Set " + printable_path(path) + " cannot be written: " + e.what() + ".");
  }
}

}  // namespace velmora
