// A set read in one pass for a summary of it (load_als_outline): the content
// streams past as it is unpacked, each audio clip is parsed on its own and
// handed to the reader, and only the rest of the set, a small part of a
// large arrangement, is kept as a tree.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "platform/workers/workers.hpp"
#include "velmora/live_set/internal.hpp"
#include "velmora/live_set/live_set.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

using Visit = std::function<void(std::size_t, pugi::xml_node)>;


std::size_t children_named(pugi::xml_node el, const char* name) {
  std::size_t count = 0;
  for (pugi::xml_node c = el.child(name); c; c = c.next_sibling(name)) ++count;
  return count;
}

constexpr std::string_view kClipStart = "<AudioClip";
constexpr std::string_view kClipEnd = "</AudioClip>";

// Where `tag` first stands in `text` from `from` on, or npos. Found by its
// byte at `key`, which a clip's text seldom holds, so that the search runs
// over most of the text at the speed of memchr: stopping at every '<' would
// cost more than the rest of the outline's own work on a large set.
std::size_t find_tag(std::string_view text, std::size_t from, std::string_view tag, std::size_t key) {
  const std::size_t size = tag.size();
  if (text.size() < size || from > text.size() - size) return std::string_view::npos;
  const char* const begin = text.data();
  const char* const last = begin + (text.size() - size) + key;  // the key of the last place the tag fits
  for (const char* p = begin + from + key; p <= last; ++p) {
    p = static_cast<const char*>(std::memchr(p, tag[key], static_cast<std::size_t>(last - p) + 1));
    if (!p) break;
    if (std::memcmp(p - key, tag.data(), size) == 0) return static_cast<std::size_t>(p - key - begin);
  }
  return std::string_view::npos;
}

std::size_t find_clip_end(std::string_view text, std::size_t from) {
  return find_tag(text, from, kClipEnd, kClipEnd.find('C'));
}

// How many sample reference start tags the clip's text holds.
std::size_t sample_refs_named(std::string_view clip) {
  constexpr std::string_view tag = "<SampleRef";
  std::size_t count = 0;
  for (std::size_t at = find_tag(clip, 0, tag, tag.find('R')); at != std::string_view::npos;
       at = find_tag(clip, at + tag.size(), tag, tag.find('R'))) {
    ++count;
  }
  return count;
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
  // Small enough that the blocks on their way, a few dozen, take a few
  // megabytes: first touching memory costs more than parsing what it holds.
  static constexpr std::size_t kBlockBytes = std::size_t{256} << 10;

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
    // Two cores are left to the unpacking and the scanning beside them.
    // Fewer threads, or none: the batches are then read where they are made.
    reader_count_ = readers_.start(workers::threads_for(kMostReaders, 2), [this] { read_batches(); });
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
    if (reader_count_ == 0) {
      read(batch_, inline_reader_);
    } else {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return queue_.size() < 2 * reader_count_; });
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
    readers_.join();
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
        const std::size_t named = sample_refs_named(std::string_view(text, size));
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
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Batch> queue_;
  std::vector<Batch> spare_;
  std::exception_ptr failure_;
  // The first clip that failed; the clips after it are not read.
  std::atomic<std::size_t> failed_at_ = std::numeric_limits<std::size_t>::max();
  bool closing_ = false;
  unsigned reader_count_ = 0;
  workers::Group readers_;  // last: joined before the rest ends
};

// Splits the content into its markup and text, a block at a time, and
// keeps what lies outside the audio clips; each clip goes whole to the clip
// readers, which parse it where it stands in its block. A construct cut by
// the end of a block is copied into a block of its own and joined there
// with the start of the next, in growing steps until it is whole.
class OutlineScanner {
 public:
  OutlineScanner(std::string what, const Visit& visit, ClipStandIn stand_in)
      : what_(what), clips_(std::move(what), visit), stand_in_(stand_in) {}

  BlockPool& blocks() { return blocks_; }

  // Takes apart the next block of the content.
  void take(const std::shared_ptr<Block>& block) {
    const std::string_view text(block->bytes.get(), block->size);
    if (!seen_head_) {
      seen_head_ = true;
      refuse_other_encodings(text);
    }
    std::size_t from = 0;
    if (join_) {
      from = join(text);
      if (join_) return;
    }
    current_ = block;
    const std::size_t taken = from + scan(text.substr(from), false);
    current_.reset();
    start_join(text.substr(taken));
  }

  // The rest of the set as a tree, once the content has ended and every
  // clip is read.
  pugi::xml_document finish() {
    if (join_) {
      current_ = std::move(join_);
      scan(std::string_view(current_->bytes.get(), current_->size), true);
      current_.reset();
    }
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
  // The clips and the rest are parsed as UTF-8, as Live writes its sets.
  // Content in another encoding (UTF-16 or UTF-32, or a declaration that
  // names another, as in a set re-encoded by hand) is refused as XML taken
  // apart here, so that the reader reads the set whole, decoded.
  void refuse_other_encodings(std::string_view head) const {
    const auto byte = [&](std::size_t i) { return i < head.size() ? static_cast<unsigned char>(head[i]) : 0x100u; };
    const bool wide = byte(0) == 0 || byte(0) == 0xFE || byte(0) == 0xFF || (byte(0) == '<' && byte(1) == 0);
    if (head.starts_with("\xef\xbb\xbf")) head.remove_prefix(3);
    std::string encoding = "utf-8";
    if (head.starts_with("<?xml")) {
      const std::string_view declaration = head.substr(0, head.find("?>"));
      const std::size_t name = declaration.find("encoding");
      const std::size_t open = declaration.find_first_of("\"'", name);
      if (name != std::string_view::npos && open != std::string_view::npos) {
        const std::size_t close = declaration.find(declaration[open], open + 1);
        encoding = ascii_lower(std::string(declaration.substr(open + 1, close - open - 1)));
      }
    }
    if (wide || (encoding != "utf-8" && encoding != "utf8")) {
      throw LiveSetXmlError(what_ + " is not taken apart clip by clip: its XML is not in UTF-8.");
    }
  }

  // Keeps the construct cut by the end of a block, the block's untaken end.
  void start_join(std::string_view cut) {
    if (cut.empty()) return;
    join_ = blocks_.take(2 * cut.size());
    std::memcpy(join_->bytes.get(), cut.data(), cut.size());
    join_->size = cut.size();
  }

  // Joins the start of `text` with the construct cut by the last block's end
  // until it is whole; returns where in `text` taking apart goes on, once it
  // is (join_ is then let go), or the end of `text`. Nothing in the joined
  // block is handed on before the cut construct is whole, so that it may
  // still move to a larger block.
  std::size_t join(std::string_view text) {
    const std::size_t before = join_->size;  // of the cut construct, from the blocks before
    std::size_t at = 0;
    for (std::size_t step = std::size_t{4} << 10; at < text.size(); step *= 2) {
      const std::size_t n = std::min(step, text.size() - at);
      if (join_->size + n > join_->capacity) {
        std::shared_ptr<Block> larger = blocks_.take(2 * (join_->size + n));
        std::memcpy(larger->bytes.get(), join_->bytes.get(), join_->size);
        larger->size = join_->size;
        join_ = std::move(larger);
      }
      std::memcpy(join_->bytes.get() + join_->size, text.data() + at, n);
      join_->size += n;
      at += n;
      current_ = join_;
      const std::size_t used = scan(std::string_view(join_->bytes.get(), join_->size), false);
      current_.reset();
      if (used > 0) {
        // The cut construct is whole, and so is what followed it up to
        // `used`; the rest of the step is taken apart again from `text`.
        join_.reset();
        return used - before;
      }
    }
    return at;
  }

  // Hands on a clip that lies in the block being taken apart.
  void add_clip(std::string_view clip) {
    clips_.add(current_, index_++, static_cast<std::size_t>(clip.data() - current_->bytes.get()), clip.size());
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
    // The clip stays in the tree as an empty element, with its attributes
    // unless it is to stand there bare.
    const bool empty = markup[markup.size() - 2] == '/';
    if (stand_in_ == ClipStandIn::bare) {
      rest_.append("<AudioClip/>");
    } else if (empty) {
      rest_.append(markup);
    } else {
      rest_.append(markup.substr(0, markup.size() - 1));
      rest_.append("/>");
    }
    if (empty) {
      add_clip(markup);
      return true;
    }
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
  ClipStandIn stand_in_;
  std::shared_ptr<Block> current_;  // being taken apart
  std::shared_ptr<Block> join_;     // a construct cut by a block's end, being joined with the next
  std::size_t searched_ = 0;  // of the construct not yet taken: bytes looked through
  char quote_ = 0;            // of a tag cut off inside a quoted value
  std::string rest_;          // the content outside the audio clips
  bool in_clip_ = false;      // the construct not yet taken is a clip, from its start tag on
  std::size_t index_ = 0;
  bool seen_content_ = false;
  bool seen_head_ = false;  // the content's first block, which tells its encoding
};

// Unpacks the set at `path` into blocks of `blocks`, handing each on once
// it is full, and the last at the end of the content.
void unpack_blocks(const fs::path& path, BlockPool& blocks, const std::function<void(std::shared_ptr<Block>)>& hand_on) {
  std::shared_ptr<Block> filling;
  live_set_internal::unpack_into(
      path,
      [&]() -> std::span<char> {
        if (filling && filling->size == filling->capacity) hand_on(std::move(filling));
        if (!filling) filling = blocks.take(BlockPool::kBlockBytes);
        return {filling->bytes.get() + filling->size, filling->capacity - filling->size};
      },
      [&](std::size_t size) { filling->size += size; });
  if (filling && filling->size > 0) hand_on(std::move(filling));
}

// Unpacks the set on a thread of its own, a few blocks ahead of the thread
// that takes them apart: unpacking a large set takes about as long as taking
// it apart.
class UnpackAhead {
 public:
  UnpackAhead(const fs::path& path, BlockPool& blocks) {
    // No thread: the set is unpacked where it is taken apart.
    thread_.start([this, &path, &blocks] { run(path, blocks); });
  }
  ~UnpackAhead() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
      changed_.notify_all();
    }
    thread_.join();
  }
  UnpackAhead(const UnpackAhead&) = delete;
  UnpackAhead& operator=(const UnpackAhead&) = delete;

  bool running() const { return thread_.running(); }

  // The next block of the content, or null once it has ended; throws what
  // the unpacking threw, after the blocks before it.
  std::shared_ptr<Block> next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !ready_.empty() || done_; });
    if (ready_.empty()) {
      if (failure_) std::rethrow_exception(failure_);
      return nullptr;
    }
    std::shared_ptr<Block> block = std::move(ready_.front());
    ready_.pop_front();
    changed_.notify_all();
    return block;
  }

 private:
  static constexpr std::size_t kMostAhead = 4;

  struct Stopped {};

  void run(const fs::path& path, BlockPool& blocks) {
    try {
      unpack_blocks(path, blocks, [this](std::shared_ptr<Block> block) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ready_.size() < kMostAhead || stopping_; });
        if (stopping_) throw Stopped{};
        ready_.push_back(std::move(block));
        changed_.notify_all();
      });
    } catch (const Stopped&) {
    } catch (...) {
      const std::lock_guard lock(mutex_);
      failure_ = std::current_exception();
    }
    const std::lock_guard lock(mutex_);
    done_ = true;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Block>> ready_;
  std::exception_ptr failure_;
  bool done_ = false;
  bool stopping_ = false;
  workers::Group thread_;  // last: joined before the rest ends
};

}  // namespace

pugi::xml_document load_als_outline(const fs::path& path,
                                    const std::function<void(std::size_t index, pugi::xml_node clip)>& visit,
                                    ClipStandIn stand_in) {
  const std::string what = printable_path(path);
  OutlineScanner scanner(what, visit, stand_in);
  try {
    UnpackAhead ahead(path, scanner.blocks());
    if (ahead.running()) {
      while (const std::shared_ptr<Block> block = ahead.next()) scanner.take(block);
    } else {
      unpack_blocks(path, scanner.blocks(), [&](const std::shared_ptr<Block>& block) { scanner.take(block); });
    }
  } catch (const std::bad_alloc&) {
    // As the unpacking words it.
    throw LiveSetReadError(what + " cannot be read: there is not enough memory for it.");
  }
  return scanner.finish();
}

}  // namespace velmora
