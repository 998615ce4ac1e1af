// A set read in one pass for a summary of it (load_als_outline): the content
// streams past as it is unpacked, each audio clip is parsed on its own and
// handed to the reader, and only the rest of the set, a small part of a
// large arrangement, is kept as a tree.

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "velmora/live_set/internal.hpp"
#include "velmora/live_set/live_set.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

using Visit = std::function<void(std::size_t, pugi::xml_node)>;

std::size_t occurrences(std::string_view text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != text.npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

std::size_t children_named(pugi::xml_node el, const char* name) {
  std::size_t count = 0;
  for (pugi::xml_node c = el.child(name); c; c = c.next_sibling(name)) ++count;
  return count;
}

constexpr std::string_view kClipStart = "<AudioClip";
constexpr std::string_view kClipEnd = "</AudioClip>";

// Where the first clip end tag in `text` from `from` on starts, or npos. The
// search moves on by the byte at the end of each window, which in a clip's
// text is seldom one of the tag's: a byte at a time would cost more than
// the rest of the outline's own work on a large set.
std::size_t find_clip_end(std::string_view text, std::size_t from) {
  constexpr std::size_t size = kClipEnd.size();
  static constexpr std::array<unsigned char, 256> skip = [] {
    std::array<unsigned char, 256> s{};
    s.fill(static_cast<unsigned char>(size));
    for (std::size_t i = 0; i + 1 < size; ++i) {
      s[static_cast<unsigned char>(kClipEnd[i])] = static_cast<unsigned char>(size - 1 - i);
    }
    return s;
  }();
  for (std::size_t at = from; at + size <= text.size(); at += skip[static_cast<unsigned char>(text[at + size - 1])]) {
    if (text[at + size - 1] == '>' && text.compare(at, size, kClipEnd) == 0) return at;
  }
  return std::string_view::npos;
}

// A stretch of the content, unpacked into it: the clips in it are parsed
// where they stand, so that the content is not copied.
struct Block {
  std::unique_ptr<char[]> bytes;
  std::size_t capacity = 0;
  std::size_t size = 0;
};

// The blocks of one outline. A block comes back once the clips read from it
// are done and is used again, so that a large set is read in a few
// megabytes that are touched once.
class BlockPool {
 public:
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

  // An empty block of at least `capacity` bytes; only blocks of the usual
  // size are kept for use again.
  std::shared_ptr<Block> take(std::size_t capacity) {
    std::unique_ptr<Block> block;
    if (capacity <= kBlockBytes) {
      const std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        block = std::move(free_.back());
        free_.pop_back();
      }
    }
    if (!block) {
      block = std::make_unique<Block>();
      block->capacity = std::max(capacity, kBlockBytes);
      block->bytes = std::make_unique_for_overwrite<char[]>(block->capacity);
    }
    block->size = 0;
    return {block.release(), [this](Block* b) { give_back(std::unique_ptr<Block>(b)); }};
  }

 private:
  void give_back(std::unique_ptr<Block> block) {
    if (block->capacity != kBlockBytes) return;
    const std::lock_guard lock(mutex_);
    free_.push_back(std::move(block));
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<Block>> free_;
};

// Reads the clips, parsed on their own, on a few threads: a large
// arrangement is almost all clips, and each clip is read without the others.
// Clips come in batches, those of one block each; a few batches wait at
// most.
class ClipReaders {
 public:
  ClipReaders(std::string what, const Visit& visit) : what_(std::move(what)), visit_(visit) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned wanted = std::min(kMostReaders, cores > 2 ? cores - 2 : 1u);
    try {
      for (unsigned i = 0; i < wanted; ++i) readers_.emplace_back([this] { read_batches(); });
    } catch (const std::system_error&) {
      // Fewer threads, or none: the batches are then read where they are made.
    }
  }
  ~ClipReaders() { stop(); }
  ClipReaders(const ClipReaders&) = delete;
  ClipReaders& operator=(const ClipReaders&) = delete;

  // The clip with this index, its text from its start tag to its end tag
  // at `offset` in `block`, where it is parsed.
  void add(const std::shared_ptr<Block>& block, std::size_t index, std::size_t offset, std::size_t size) {
    if (batch_.block != block) submit();
    if (batch_.clips.empty()) {
      batch_.first_index = index;
      batch_.block = block;
    }
    batch_.clips.push_back({offset, size});
  }

  // Sends the clips added so far to be read.
  void submit() {
    if (batch_.clips.empty()) return;
    if (readers_.empty()) {
      read(batch_, inline_reader_);
    } else {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return queue_.size() < 2 * readers_.size(); });
      queue_.push_back(std::move(batch_));
      changed_.notify_all();
    }
    batch_ = Batch{};
    const std::lock_guard lock(mutex_);
    if (!spare_.empty()) {
      batch_ = std::move(spare_.back());
      spare_.pop_back();
    }
  }

  // Waits for every clip to be read; throws the first clip's failure.
  void finish() {
    submit();
    stop();
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  static constexpr unsigned kMostReaders = 4;

  struct Batch {
    std::shared_ptr<Block> block;
    std::vector<std::pair<std::size_t, std::size_t>> clips;  // offset and size in `block`
    std::size_t first_index = 0;
  };

  // What one thread reads a clip with, used again for the next.
  struct Reader {
    pugi::xml_document doc;
  };

  void stop() {
    {
      const std::lock_guard lock(mutex_);
      closing_ = true;
      changed_.notify_all();
    }
    for (std::thread& t : readers_) t.join();
    readers_.clear();
  }

  void read_batches() {
    Reader reader;
    for (;;) {
      Batch batch;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !queue_.empty() || closing_; });
        if (queue_.empty()) return;
        batch = std::move(queue_.front());
        queue_.pop_front();
        changed_.notify_all();
      }
      read(batch, reader);
      batch.block.reset();
      batch.clips.clear();
      const std::lock_guard lock(mutex_);
      spare_.push_back(std::move(batch));
    }
  }

  // Parses each clip whole where it stands in the batch and hands it to the
  // reader; past a failure, only clips before it are read. The parser takes
  // a clip's whole text faster than the trimming for the reading tree would,
  // and of what that trimming leaves out only what holds a sample reference
  // is taken out of the tree.
  void read(Batch& batch, Reader& reader) {
    for (std::size_t i = 0; i < batch.clips.size(); ++i) {
      const std::size_t index = batch.first_index + i;
      if (index > failed_at_.load(std::memory_order_relaxed)) return;
      try {
        const auto [offset, size] = batch.clips[i];
        char* const text = batch.block->bytes.get() + offset;
        // Counted before the text is parsed in place: where each sample
        // reference it names is a child of the clip, as Live writes them,
        // none stands in a setting the reading tree leaves out.
        const std::size_t named = occurrences(std::string_view(text, size), "<SampleRef");
        reader.doc.reset();
        const pugi::xml_parse_result result =
            reader.doc.load_buffer_inplace(text, size, pugi::parse_default, pugi::encoding_utf8);
        const pugi::xml_node clip = reader.doc.document_element();
        if (result && named > 0 && named != children_named(clip, "SampleRef")) {
          live_set_internal::leave_out_sample_refs(clip);
        }
        if (!result || !reader.doc.document_element()) {
          throw LiveSetXmlError(
              fmt::format("{} is not well-formed XML: {} in audio clip {}.", what_, result.description(), index + 1));
        }
        visit_(index, reader.doc.document_element());
      } catch (...) {
        const std::lock_guard lock(mutex_);
        if (!failure_ || index < failed_at_) {
          failure_ = std::current_exception();
          failed_at_ = index;
        }
        return;
      }
    }
  }

  std::string what_;
  const Visit& visit_;
  Batch batch_;  // being filled
  Reader inline_reader_;
  std::vector<std::thread> readers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Batch> queue_;
  std::vector<Batch> spare_;
  std::exception_ptr failure_;
  // The first clip that failed; the clips after it are not read.
  std::atomic<std::size_t> failed_at_ = std::numeric_limits<std::size_t>::max();
  bool closing_ = false;
};

// Splits the content into its markup and text as it is unpacked into blocks
// and keeps what lies outside the audio clips; each clip goes whole to the
// clip readers, which parse it where it stands in its block. A construct cut
// by the end of a block starts the next.
class OutlineScanner {
 public:
  OutlineScanner(std::string what, const Visit& visit)
      : what_(what), clips_(std::move(what), visit), block_(blocks_.take(BlockPool::kBlockBytes)) {}

  // Where the content that comes next is unpacked: the rest of the block
  // being filled, or a new block once it is full.
  std::span<char> room() {
    if (block_->size == block_->capacity) next_block();
    return {block_->bytes.get() + block_->size, block_->capacity - block_->size};
  }

  // The next `size` bytes of the block hold content: takes apart what it
  // can of it.
  void filled(std::size_t size) {
    block_->size += size;
    taken_ += scan(untaken(), false);
  }

  // The rest of the set as a tree, once the content has ended and every
  // clip is read.
  pugi::xml_document finish() {
    taken_ += scan(untaken(), true);
    clips_.finish();
    if (in_clip_) throw not_well_formed(fmt::format("it ends inside audio clip {}", index_ + 1));
    if (!seen_content_) throw LiveSetXmlError(what_ + " is empty: no element found.");
    pugi::xml_document doc;
    {
      const live_set_internal::TreeMemoryScope tree_memory;
      const pugi::xml_parse_result result =
          doc.load_buffer(rest_.data(), rest_.size(), pugi::parse_default, pugi::encoding_utf8);
      if (!result) throw not_well_formed(result.description());
    }
    if (!doc.document_element()) throw LiveSetXmlError(what_ + " is not well-formed XML: no element found.");
    return doc;
  }

 private:
  std::string_view untaken() const { return {block_->bytes.get() + taken_, block_->size - taken_}; }

  // Sends the clips of the full block to be read and goes on in another,
  // starting with the construct not yet taken; a construct about as long as
  // a block goes on in one of twice its length.
  void next_block() {
    clips_.submit();
    const std::string_view left = untaken();
    std::shared_ptr<Block> next = blocks_.take(left.size() > block_->capacity / 2 ? 2 * block_->capacity : 0);
    std::memcpy(next->bytes.get(), left.data(), left.size());
    next->size = left.size();
    block_ = std::move(next);
    taken_ = 0;
  }

  // Hands on a clip that lies in the block being taken apart.
  void add_clip(std::string_view clip) {
    clips_.add(block_, index_++, static_cast<std::size_t>(clip.data() - block_->bytes.get()), clip.size());
  }

  LiveSetXmlError not_well_formed(std::string_view why) const {
    return LiveSetXmlError(fmt::format("{} is not well-formed XML: {}.", what_, why));
  }

  // Where the markup at the front of `text` ends (one past its last byte),
  // or 0 while it goes on past what has arrived. Resumes where the last call
  // stopped, so that a long construct is searched once.
  std::size_t markup_end(std::string_view text, bool at_end) {
    const auto closed_by = [&](std::string_view close, std::size_t from) -> std::size_t {
      const std::size_t start = std::max(from, searched_ > close.size() ? searched_ - close.size() : from);
      const std::size_t at = text.find(close, start);
      if (at == text.npos) {
        searched_ = text.size();
        return 0;
      }
      return at + close.size();
    };
    if (text.size() < 9 && !at_end && text.size() > 1 && text[1] == '!') return 0;  // kind not known yet
    if (text.starts_with("<?")) return closed_by("?>", 2);
    if (text.starts_with("<!--")) return closed_by("-->", 4);
    if (text.starts_with("<![CDATA[")) return closed_by("]]>", 9);
    // An element's tag (or a declaration): up to the '>' outside quotes.
    std::size_t i = std::max<std::size_t>(searched_, 1);
    for (; i < text.size(); ++i) {
      const char c = text[i];
      if (quote_) {
        if (c == quote_) quote_ = 0;
      } else if (c == '"' || c == '\'') {
        quote_ = c;
      } else if (c == '>') {
        quote_ = 0;
        return i + 1;
      }
    }
    searched_ = text.size();
    return 0;
  }

  // Takes apart what it can of `text`, which starts where the last call
  // stopped; returns how much it took.
  std::size_t scan(std::string_view text, bool at_end) {
    std::size_t p = 0;
    const auto consumed = [&](std::size_t n) {
      p += n;
      searched_ = 0;
    };
    while (p < text.size()) {
      const char* d = text.data() + p;
      const std::size_t left = text.size() - p;
      if (in_clip_) {
        const std::size_t n = whole_clip(std::string_view(d, left));
        if (n == 0) break;
        in_clip_ = false;
        consumed(n);
        continue;
      }
      if (*d != '<') {
        const auto* lt = static_cast<const char*>(std::memchr(d + searched_, '<', left - searched_));
        if (!lt && !at_end) {
          searched_ = left;
          break;
        }
        const std::size_t n = lt ? static_cast<std::size_t>(lt - d) : left;
        // Whitespace between elements makes no node of the tree.
        if (!std::all_of(d, d + n, is_blank)) {
          rest_.append(d, n);
          seen_content_ = true;
        }
        consumed(n);
        continue;
      }
      std::size_t end = markup_end(std::string_view(d, left), at_end);
      if (end == 0) {
        if (!at_end) break;
        end = left;  // cut off: the parser names the fault
      }
      seen_content_ = true;
      if (take_markup(std::string_view(d, end))) consumed(end);
    }
    return p;
  }

  // Takes one construct; false when it stays at the front of what is
  // pending, a clip's start tag that is read with the rest of the clip.
  bool take_markup(std::string_view markup) {
    const std::size_t n = kClipStart.size();
    const bool is_clip = markup.starts_with(kClipStart) && markup.size() > n &&
                         (is_blank(markup[n]) || markup[n] == '/' || markup[n] == '>');
    if (!is_clip) {
      rest_.append(markup);
      return true;
    }
    // The clip stays in the tree as an empty element with its attributes.
    if (markup[markup.size() - 2] == '/') {
      rest_.append(markup);
      add_clip(markup);
      return true;
    }
    rest_.append(markup.substr(0, markup.size() - 1));
    rest_.append("/>");
    in_clip_ = true;
    return false;
  }

  // Hands on the clip that starts at the front of `text`, up to the first
  // end tag of its name: the bytes taken, or 0 while that end tag has not
  // arrived. Live nests no clip in a clip, nor puts markup in a comment,
  // character data or a value there; a clip that does fails to parse cut at
  // that end tag.
  std::size_t whole_clip(std::string_view text) {
    const std::size_t from = searched_ > kClipEnd.size() ? searched_ - kClipEnd.size() : 0;
    const std::size_t found = find_clip_end(text, from);
    if (found == std::string_view::npos) {
      searched_ = text.size();
      return 0;
    }
    const std::size_t size = found + kClipEnd.size();
    add_clip(text.substr(0, size));
    return size;
  }

  std::string what_;
  BlockPool blocks_;  // outlives the clip readers, which hold blocks
  ClipReaders clips_;
  std::shared_ptr<Block> block_;  // being filled and taken apart
  std::size_t taken_ = 0;         // of the block: bytes taken apart
  std::size_t searched_ = 0;  // of the construct not yet taken: bytes looked through
  char quote_ = 0;            // of a tag cut off inside a quoted value
  std::string rest_;          // the content outside the audio clips
  bool in_clip_ = false;      // the construct not yet taken is a clip, from its start tag on
  std::size_t index_ = 0;
  bool seen_content_ = false;
};

}  // namespace

pugi::xml_document load_als_outline(const fs::path& path,
                                    const std::function<void(std::size_t index, pugi::xml_node clip)>& visit) {
  OutlineScanner scanner(printable_path(path), visit);
  live_set_internal::unpack_into(
      path, [&] { return scanner.room(); }, [&](std::size_t size) { scanner.filled(size); });
  return scanner.finish();
}

}  // namespace velmora
