// The reading pipeline of a set's content: the strict check, the trimming
// for the reading tree and the parse, on threads of their own beside the
// unpacking where the content is large enough to gain by it, and the tree
// settled once the check has had its say.

#include "velmora/live_set/reading_pipeline.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "platform/workers/workers.hpp"
#include "velmora/live_set/gzip_stream.hpp"
#include "velmora/live_set/internal.hpp"
#include "velmora/live_set/live_set.hpp"
#include "velmora/live_set/xml_check.hpp"

namespace velmora::live_set_internal {

namespace {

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

}  // namespace

// The well-formedness check of a set's content on a thread of its own while
// the content is still being unpacked, reading each piece as soon as it is
// there, so that pugixml may parse the content in place as soon as both
// are over, without a copy of it for the check. Started only for content
// whose size the gzip trailer foretells; given up (and the content checked
// the ordinary way) when the content turns out longer or shorter, or has to
// move.
class UnpackCheck final : public UnpackFollower {
 public:
  UnpackCheck(std::string what, std::uint64_t memory_budget) : what_(std::move(what)), budget_(memory_budget) {}
  ~UnpackCheck() override { give_up(); }
  UnpackCheck(const UnpackCheck&) = delete;
  UnpackCheck& operator=(const UnpackCheck&) = delete;

  void start(const char* data, size_t size) override {
    if (!checked_alongside(size, budget_)) return;
    data_ = data;
    size_ = size;
    // No thread to be had: the content is checked after unpacking.
    thread_.start([this] {
      try {
        outcome_ = live_set_internal::check_well_formed(
            data_, size_, [this](size_t end) { return wait_for(end); }, what_, budget_);
      } catch (...) {
        failure_ = std::current_exception();
      }
    });
  }

  bool running() const override { return thread_.running(); }

  void unpacked(const char* data, size_t size) override {
    if (!running()) return;
    if (data != data_ || size > size_) {
      give_up();
      return;
    }
    const std::lock_guard lock(mutex_);
    unpacked_ = size;
    more_.notify_one();
  }

  void give_up() override {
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
  std::optional<bool> outcome_;
  std::exception_ptr failure_;
  workers::Group thread_;  // last: joined before the rest ends
};

namespace {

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
    // No thread to be had: the caller checks the content itself.
    thread_.start([this, what, memory_budget] {
      try {
        outline_checked_ =
            live_set_internal::check_well_formed(std::string_view(copy_.data(), copy_.size()), what, memory_budget);
      } catch (...) {
        failure_ = std::current_exception();
      }
    });
  }
  CheckAlongside(const CheckAlongside&) = delete;
  CheckAlongside& operator=(const CheckAlongside&) = delete;

  bool running() const { return thread_.running(); }

  // What check_well_formed returned, or what it threw.
  bool finish() {
    thread_.join();
    if (failure_) std::rethrow_exception(failure_);
    return outline_checked_;
  }

 private:
  ContentBuffer copy_;
  bool outline_checked_ = false;
  std::exception_ptr failure_;
  workers::Group thread_;  // last: joined before the rest ends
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

}  // namespace

pugi::xml_document parse_content(ContentBuffer& buffer, const std::string& what, std::uint64_t memory_budget,
                                 const std::function<std::string()>& original, UnpackCheck* unpack_check,
                                 AlsTree tree) {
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

namespace {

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
    // No thread: the pages are backed as the parser touches them.
    thread_.start([this] { run(); });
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
    if (!thread_.running()) return;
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
  workers::Group thread_;  // last: joined before the rest ends
};

// Unpacks the set once more for the check, on a thread of its own, so that
// the trimming and the tree need not wait for the check, the slowest of
// them: the check then goes on while the tree is parsed. It reads the file
// the load opened, so the content is the one the load unpacks; should this
// unpacking fail where that one does not, the check is given up (and the
// set read whole), as it is when no thread is to be had for it.
class CheckUnpacking {
 public:
  CheckUnpacking(const files::InputFile& in, const std::string& what) {
    feed_.done(PieceFeed::trim_reader);
    thread_.start([this, &in, what] {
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

  // Whether the unpacking runs on its thread.
  bool running() const { return thread_.running(); }

  // Once the check reads no more (it has ended, or never began): the rest
  // is not unpacked.
  void stop() {
    if (!thread_.running()) return;
    stopped_ = true;
    feed_.end(false);
    feed_.done(PieceFeed::check_reader);
    thread_.join();
  }

 private:
  struct Stopped {};
  PieceFeed feed_;
  std::atomic<bool> stopped_ = false;
  workers::Group thread_;  // last: joined before the rest ends
};

}  // namespace

HeldReading::HeldReading(const std::function<void()>& read) {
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

void HeldReading::give_out() const {
  for (const Event& e : events_) {
    if (e.progress) {
      emit_progress({e.text, e.item, e.index, e.count});
    } else {
      emit(e.text);
    }
  }
  if (failure_) std::rethrow_exception(failure_);
}

bool reading_tree_in_pieces(const files::InputFile& in, pugi::xml_document& doc, AlsFraming* framing,
                            const std::string& what, const std::function<void()>* read,
                            std::optional<HeldReading>* held) {
  Gunzipper gz(what, MAX_LIVE_SET_BYTES);
  std::uint64_t unpacked = 0;
  ContentBuffer trimmed;
  std::optional<live_set_internal::ReadingTrim> trim;
  PieceFeed feed;
  // Ends after the check, which reads from it.
  std::optional<CheckUnpacking> check_unpacking;
  std::optional<bool> outline_checked;
  std::exception_ptr check_failure;
  std::exception_ptr trim_failure;
  std::atomic<bool> refused = false;  // the check threw: nothing more is trimmed
  std::string head;
  char last = '\0';
  // Outlives the threads, which tell it how far the trimmed copy has come.
  std::optional<RoomBacking> backing;
  // The check and the trimming, each on a thread of its own, joined before
  // what they use ends.
  workers::Group check;
  workers::Group trimming;
  // Left early, the content ends for both of them, so that they come to
  // their ends and are joined.
  struct EndFeeds {
    PieceFeed& feed;
    std::optional<CheckUnpacking>& check_unpacking;
    workers::Group& check;
    workers::Group& trimming;
    ~EndFeeds() {
      if (!check.running() && !trimming.running()) return;
      feed.end(false);
      if (check_unpacking) check_unpacking->feed().end(false);
    }
  } end_feeds{feed, check_unpacking, check, trimming};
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
    // Without a thread for each of the three, the set is read whole.
    feed.done(PieceFeed::check_reader);
    PieceFeed& checked = check_unpacking.emplace(in, what).feed();
    if (!check_unpacking->running()) throw NotInPieces{};
    const bool checking = check.start([&] {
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
    if (!checking) throw NotInPieces{};
    const bool trimming_started = trimming.start([&] {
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
    if (!trimming_started) throw NotInPieces{};
  };
  try {
    gz.hand_on_in_pieces([&](std::string_view piece) {
      if (!check.running()) start();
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

}  // namespace velmora::live_set_internal
