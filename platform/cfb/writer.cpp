// Write-once compound-file writer. Stream data goes to the file as it comes:
// streams of 4096 bytes and more in whole sectors, smaller ones packed into
// the mini stream, whose sectors are written as they fill. The tables, the
// directory and last of all the header are written by close(), so a file
// whose writing stopped early has no valid header and is removed.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <deque>
#include <new>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "platform/cfb/arena.hpp"
#include "platform/cfb/cfb.hpp"
#include "platform/cfb/format.hpp"
#include "platform/fs/fs.hpp"
#include "platform/utf8/utf8.hpp"

namespace velmora::cfb {
namespace {

using namespace internal;
namespace fs = std::filesystem;

// Bytes of a large stream gathered before they are written (a whole number
// of sectors of either size).
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

// One directory entry: 32 bytes, its name and class id shared with every
// entry of the same name or class (a file has a million entries and a few
// thousand names). Until the sibling trees are built, the links hold what
// finds an entry's siblings without a search: `left` its next older
// sibling, `right` its upper-cased name, `child` its newest child, and
// `colour` a storage's number of children, counted up to kFewChildren + 1.
struct Node {
  std::uint32_t name = 0;   // index into the names
  std::uint32_t clsid = 0;  // index into the class ids
  std::uint32_t start = kEndOfChain;
  std::uint32_t left = kNoEntry;
  std::uint32_t right = kNoEntry;
  std::uint32_t child = kNoEntry;
  // The stream's size in 48 bits, more than a file of 2^32 sectors holds.
  std::uint32_t size_low = 0;
  std::uint16_t size_high = 0;
  EntryType type = EntryType::storage;
  std::uint8_t colour = 0;

  std::uint64_t size() const { return (std::uint64_t{size_high} << 32) | size_low; }
  void set_size(std::uint64_t bytes) {
    size_low = static_cast<std::uint32_t>(bytes);
    size_high = static_cast<std::uint16_t>(bytes >> 32);
  }
};
static_assert(sizeof(Node) == 32);

// The directory entries in pages of 4096 from the arena: a million of them
// grow without being copied, and one is found in two steps (a deque's pages
// hold 16 of them, and its map of pages is itself large).
class Entries {
 public:
  explicit Entries(std::pmr::memory_resource* memory) : memory_(memory) {}
  Node& operator[](std::size_t i) { return pages_[i >> kShift][i & kMask]; }
  const Node& operator[](std::size_t i) const { return pages_[i >> kShift][i & kMask]; }
  std::size_t size() const { return size_; }
  void push_back(const Node& node) {
    if ((size_ >> kShift) == pages_.size()) {
      pages_.reserve(pages_.size() + 1);
      pages_.push_back(static_cast<Node*>(memory_->allocate(sizeof(Node) << kShift, alignof(Node))));
    }
    new (&pages_[size_ >> kShift][size_ & kMask]) Node(node);
    ++size_;
  }

 private:
  static_assert(std::is_trivially_copyable_v<Node> && std::is_trivially_destructible_v<Node>);
  static constexpr unsigned kShift = 12;
  static constexpr std::size_t kMask = (std::size_t{1} << kShift) - 1;
  std::pmr::memory_resource* memory_;
  std::vector<Node*> pages_;  // each goes back with the arena
  std::size_t size_ = 0;
};

// Distinct values, each with its number in the order first added. Found
// through a table of (hash, number) pairs, open addressing: a million
// directory entries share a few thousand names, and each new one costs no
// allocation beyond its own text.
template <class T, class View>
class Interned {
 public:
  std::uint32_t add(View value) {
    if ((items_.size() + 1) * 2 > slots_.size()) grow();
    const auto hash = static_cast<std::uint32_t>(std::hash<View>{}(value));
    std::size_t at = hash & (slots_.size() - 1);
    for (;; at = (at + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[at];
      if (slot.id == kFree) break;
      if (slot.hash == hash && View(items_[slot.id].data(), items_[slot.id].size()) == value) return slot.id;
    }
    const auto id = static_cast<std::uint32_t>(items_.size());
    items_.emplace_back(value.begin(), value.end());
    slots_[at] = {hash, id};
    return id;
  }
  const T& operator[](std::uint32_t id) const { return items_[id]; }
  std::uint32_t size() const { return static_cast<std::uint32_t>(items_.size()); }
  // Forgets the value added last (one that was refused): rare, so the
  // table is simply made again.
  void drop_last() {
    items_.pop_back();
    rehash(slots_.size());
  }

 private:
  static constexpr std::uint32_t kFree = 0xFFFFFFFF;
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t id = kFree;
  };
  void grow() { rehash(std::max<std::size_t>(64, slots_.size() * 2)); }
  void rehash(std::size_t size) {
    slots_.assign(size, Slot{});
    for (std::uint32_t id = 0; id < items_.size(); ++id) {
      const auto hash = static_cast<std::uint32_t>(std::hash<View>{}(View(items_[id].data(), items_[id].size())));
      std::size_t at = hash & (size - 1);
      while (slots_[at].id != kFree) at = (at + 1) & (size - 1);
      slots_[at] = {hash, id};
    }
  }
  std::deque<T> items_;  // stable: callers keep references to them
  std::vector<Slot> slots_;
};

// A set of 64-bit keys, open addressing: a million inserts without an
// allocation each.
class FlatSet {
 public:
  // False when `key` was there already. Keys are below 2^64 - 1.
  bool insert(std::uint64_t key) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    const std::uint64_t stored = key + 1;  // 0 marks a free slot
    std::size_t at = slot(key);
    while (slots_[at] != 0) {
      if (slots_[at] == stored) return false;
      at = (at + 1) & (slots_.size() - 1);
    }
    slots_[at] = stored;
    ++count_;
    return true;
  }

 private:
  // The top bits of a multiplicative hash, which every bit of the key reaches.
  std::size_t slot(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - std::countr_zero(slots_.size())));
  }
  void grow() {
    std::vector<std::uint64_t> old_slots = std::move(slots_);
    slots_.assign(std::max<std::size_t>(64, old_slots.size() * 2), 0);
    count_ = 0;
    for (const std::uint64_t stored : old_slots)
      if (stored != 0) insert(stored - 1);
  }
  std::vector<std::uint64_t> slots_;
  std::size_t count_ = 0;
};

// Everything a writer and its open stream share. Removes the file unless it
// was completed.
class State {
 public:
  State(const fs::path& file_path, const Clsid& clsid, std::uint16_t major_version)
      : path(file_path),
        major(major_version),
        sector_size(major_version == 3 ? 512 : 4096),
        header_clsid(clsid),
        range_lock(range_lock_sector(sector_size)),
        file_(create(file_path)) {
    Node root;
    root.name = names.add(u"Root Entry");
    root.clsid = clsids.add(std::string_view(reinterpret_cast<const char*>(Clsid{}.data()), 16));
    root.type = EntryType::root;
    nodes.push_back(root);
  }
  ~State() {
    if (finished_) return;
    file_.reset();
    std::error_code ignored;
    fs::remove(path, ignored);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  const fs::path path;
  const std::uint16_t major;
  const std::uint32_t sector_size;
  const Clsid header_clsid;
  const std::uint32_t range_lock;
  // Holds the per-entry tables below; declared first, so it ends last.
  Arena arena;
  Entries nodes{&arena};
  Interned<std::u16string, std::u16string_view> names;
  Interned<std::string, std::string_view> clsids;  // 16 bytes each
  bool stream_open = false;
  bool failed = false;

  // Throws unless entries and streams may still be added.
  void check_open() const {
    if (finished_) throw std::logic_error("The compound file was already closed.");
    if (failed) throw Error(fmt::format("Writing '{}' failed earlier; the file is incomplete.", utf8::from_path(path)));
  }

  Node& storage(EntryId id) {
    if (id >= nodes.size() || nodes[id].type == EntryType::stream)
      throw InvalidRequest(fmt::format("Entry {} is not a storage.", id));
    return nodes[id];
  }

  EntryId add(EntryId parent, std::string_view name, EntryType type) {
    storage(parent);
    return add(parent, name_id_of(name), type);
  }

  // `name_id` is one name_id_of() gave.
  EntryId add(EntryId parent, std::uint32_t name_id, EntryType type) {
    storage(parent);
    if (name_id >= upper_of_.size()) throw InvalidRequest(fmt::format("Name {} is not one of this writer's.", name_id));
    // Sibling names must differ when upper-cased, as the tree order compares.
    if (!first_among_siblings(parent, upper_of_[name_id]))
      throw InvalidRequest(
          fmt::format("Two entries in one storage are named \"{}\".", utf16_to_utf8(names[name_id])));
    if (nodes.size() >= kMaxRegularSector) throw std::length_error("Too many entries for a compound file.");
    const auto id = static_cast<EntryId>(nodes.size());
    Node& family = nodes[parent];
    Node node;
    node.name = name_id;
    node.clsid = 0;  // the zero class id, interned first
    node.type = type;
    node.left = family.child;       // next older sibling
    node.right = upper_of_[name_id];
    nodes.push_back(node);  // in pages: `family` stays where it is
    family.child = id;
    if (family.colour <= kFewChildren) ++family.colour;
    return id;
  }

  // Whether no child of `parent` has that upper-cased name yet. A storage of
  // a few children is searched in place (most have under ten); a larger one,
  // a sequence of thousands of clips or the set of all mobs, marks the names
  // it holds in a bit set of its own: it takes many children in a row, and
  // its bits lie together where a table of every (storage, name) pair would
  // be read all over.
  bool first_among_siblings(EntryId parent, std::uint32_t upper) {
    const Node& family = nodes[parent];
    if (family.colour < kFewChildren) {
      for (EntryId c = family.child; c != kNoEntry; c = nodes[c].left)
        if (nodes[c].right == upper) return false;
      return true;
    }
    if (family.colour == kFewChildren) {
      std::vector<std::uint64_t>& names_held = families_[parent];
      for (EntryId c = family.child; c != kNoEntry; c = nodes[c].left) first_in(names_held, nodes[c].right, parent);
    }
    if (parent != family_at_) {
      family_at_ = parent;
      family_names_ = &families_[parent];
    }
    return first_in(*family_names_, upper, parent);
  }
  // Marks `upper` in a family's bit set; false when it was marked already.
  // Names past the first 2^16 (never met in practice: a file has a few
  // thousand) are kept in the table of pairs instead.
  bool first_in(std::vector<std::uint64_t>& names_held, std::uint32_t upper, EntryId parent) {
    if (upper >= kFamilyBits) return siblings_.insert((std::uint64_t{parent} << 32) | upper);
    const std::uint32_t word = upper / 64;
    if (word >= names_held.size()) names_held.resize(word + 1, 0);
    const std::uint64_t bit = std::uint64_t{1} << (upper % 64);
    if (names_held[word] & bit) return false;
    names_held[word] |= bit;
    return true;
  }

  // A name's id, checked and converted the first time it is met: a file
  // has a million entries and a few thousand names.
  std::uint32_t name_id_of(std::string_view name) {
    const std::uint32_t text_id = texts_.add(name);
    if (text_id < name_of_text_.size()) return name_of_text_[text_id];
    std::u16string wide;
    try {
      wide = utf8_to_utf16(name);
      if (wide.empty() || wide.size() > kMaxNameUnits)
        throw InvalidRequest(fmt::format("The entry name \"{}\" must have 1 to 31 characters.", name));
      if (std::any_of(wide.begin(), wide.end(), [](char16_t c) { return c == 0 || c == u'/' || c == u'\\' || c == u':' || c == u'!'; }))
        throw InvalidRequest(fmt::format("The entry name \"{}\" holds a character that is not allowed.", name));
    } catch (...) {
      texts_.drop_last();
      throw;
    }
    const std::uint32_t name_id = names.add(wide);
    while (upper_of_.size() <= name_id)
      upper_of_.push_back(uppers_.add(upper_name(names[static_cast<std::uint32_t>(upper_of_.size())])));
    name_of_text_.push_back(name_id);
    return name_id;
  }

  void set_clsid(EntryId id, const Clsid& clsid) {
    // A file uses a few dozen class ids: most are found in a small table
    // before the map is asked.
    std::uint64_t halves[2];
    std::memcpy(halves, clsid.data(), sizeof halves);
    const std::size_t slot = ((halves[0] ^ halves[1]) * 0x9E3779B97F4A7C15ull) >> (64 - 6);
    std::pair<Clsid, std::uint32_t>& cached = clsid_cache_[slot];
    if (cached.second == 0 || cached.first != clsid) {
      cached = {clsid,
                clsids.add(std::string_view(reinterpret_cast<const char*>(clsid.data()), clsid.size())) + 1};
    }
    nodes[id].clsid = cached.second - 1;
  }

  // Writes whole sectors of a chain that ends at `last` (kEndOfChain for a new
  // chain), updating `first` and `last`.
  void write_sectors(std::span<const std::uint8_t> data, std::uint32_t& first, std::uint32_t& last) {
    // One write per run of consecutive sectors: only the range-lock sector
    // breaks a run.
    const std::size_t count = data.size() / sector_size;
    std::size_t run_from = 0;
    std::uint32_t run_first = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t s = allocate(last);
      if (first == kEndOfChain) first = s;
      if (i > run_from && s != last + 1) {
        write_at(offset_of(run_first), data.subspan(run_from * sector_size, (i - run_from) * sector_size));
        run_from = i;
      }
      if (i == run_from) run_first = s;
      last = s;
    }
    if (count > run_from)
      write_at(offset_of(run_first), data.subspan(run_from * sector_size, (count - run_from) * sector_size));
  }

  // Appends a small stream to the mini stream; returns its first mini sector.
  std::uint32_t append_mini(std::span<const std::uint8_t> data) {
    if (data.empty()) return kEndOfChain;
    const auto start = static_cast<std::uint32_t>(minifat_.size());
    const std::uint64_t count = units_for(data.size(), kMiniSectorSize);
    if (minifat_.size() + count > kMaxRegularSector) fail("its mini stream would grow past the largest compound file");
    for (std::uint64_t i = 0; i < count; ++i)
      minifat_.push_back(i + 1 < count ? static_cast<std::uint32_t>(start + i + 1) : kEndOfChain);
    mini_tail_.insert(mini_tail_.end(), data.begin(), data.end());
    mini_tail_.resize(units_for(mini_tail_.size(), kMiniSectorSize) * kMiniSectorSize);
    if (mini_tail_.size() >= sector_size) {
      const std::size_t whole = mini_tail_.size() / sector_size * sector_size;
      write_sectors(std::span(mini_tail_).first(whole), mini_first_, mini_last_);
      mini_tail_.erase(mini_tail_.begin(), mini_tail_.begin() + static_cast<std::ptrdiff_t>(whole));
    }
    return start;
  }

  [[noreturn]] void fail(std::string_view why) {
    failed = true;
    throw Error(fmt::format("Could not write '{}': {}.", utf8::from_path(path), why));
  }

  void finish() {
    check_open();
    if (stream_open) throw std::logic_error("A stream is still open; close it before the compound file.");
    try {
      finish_tables();
    } catch (...) {
      failed = true;
      throw;
    }
  }

 private:
  std::uint64_t offset_of(std::uint32_t sector) const { return (std::uint64_t{sector} + 1) * sector_size; }

  std::uint32_t allocate(std::uint32_t previous) {
    if (fat_.size() == range_lock) fat_.push_back(kFreeSector);
    if (fat_.size() >= kMaxRegularSector) fail("it would grow past the largest compound file");
    const auto sector = static_cast<std::uint32_t>(fat_.size());
    fat_.push_back(kEndOfChain);
    if (previous != kEndOfChain) fat_[previous] = sector;
    return sector;
  }

  // Writes that continue the one before are gathered up to a chunk: the
  // mini stream and the small tables come a sector at a time.
  void write_at(std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (!pending_.empty() && offset == pending_at_ + pending_.size() && pending_.size() + data.size() <= kChunkBytes) {
      pending_.insert(pending_.end(), data.begin(), data.end());
      return;
    }
    flush_pending();
    if (data.size() >= kChunkBytes) {
      write_now(offset, data);
      return;
    }
    if (pending_.capacity() < kChunkBytes) pending_.reserve(kChunkBytes);
    pending_at_ = offset;
    pending_.assign(data.begin(), data.end());
  }

  void flush_pending() {
    if (pending_.empty()) return;
    write_now(pending_at_, pending_);
    pending_.clear();
  }

  void write_now(std::uint64_t offset, std::span<const std::uint8_t> data) {
    try {
      file_->write_at(offset, data);
    } catch (const files::Error& e) {
      fail(e.what());
    }
    start_write_back(offset + data.size());
  }

  // Sectors go out in the order they were allocated, so the file grows at
  // its end: each 32 MiB written is handed to the disk at once, which then
  // works while the rest is built instead of all of it in the final flush.
  void start_write_back(std::uint64_t written_to) {
    constexpr std::uint64_t kPiece = std::uint64_t{32} << 20;
    if (written_to < write_back_from_ + kPiece) return;
    file_->start_write_back(write_back_from_, written_to);
    write_back_from_ = written_to;
  }

  // Writes a table of u32 entries as whole sectors, padded with FREESECT,
  // a piece at a time through one buffer: the mini FAT of a large file is
  // megabytes, and a buffer of its size would be fresh memory.
  template <class Table>
  std::uint32_t write_table(const Table& entries, std::uint32_t& count) {
    const std::uint64_t sectors = units_for(entries.size(), sector_size / 4);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(std::min<std::uint64_t>(sectors * sector_size, kChunkBytes));
    std::uint32_t first = kEndOfChain, last = kEndOfChain;
    auto e = entries.begin();
    for (std::uint64_t left = sectors * sector_size; left > 0;) {
      const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunkBytes));
      bytes.assign(piece, 0xFF);
      for (std::uint8_t* at = bytes.data(); at != bytes.data() + piece && e != entries.end(); at += 4, ++e)
        store32(at, *e);
      write_sectors(bytes, first, last);
      left -= piece;
    }
    count = static_cast<std::uint32_t>(sectors);
    return first;
  }

  // Orders each storage's children into a balanced binary tree. All nodes
  // are black except, when the bottom level is only partly filled, the nodes
  // on it, which are red: every path then has the same number of black nodes.
  void build_trees() {
    // Each distinct upper-cased name's place in the sibling order, so that
    // the million entries sort by an integer. Names that differ only in case
    // share their upper-cased form; the forms, each distinct, sort by length
    // and then unit by unit, as compare_names() does.
    std::vector<std::uint32_t> rank(uppers_.size());
    {
      std::vector<std::pair<std::u16string_view, std::uint32_t>> order(uppers_.size());
      for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = {uppers_[i], i};
      std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return a.first.size() != b.first.size() ? a.first.size() < b.first.size() : a.first < b.first;
      });
      for (std::uint32_t r = 0; r < order.size(); ++r) rank[order[r].second] = r;
    }
    std::vector<std::uint64_t> keyed;  // rank and entry, sorted as one integer
    // Each storage's children are listed before their links are replaced.
    for (std::size_t p = 0; p < nodes.size(); ++p) {
      if (nodes[p].child == kNoEntry) continue;
      keyed.clear();
      for (EntryId c = nodes[p].child; c != kNoEntry; c = nodes[c].left)
        keyed.push_back((std::uint64_t{rank[nodes[c].right]} << 32) | c);
      std::sort(keyed.begin(), keyed.end());
      const std::size_t n = keyed.size();
      const int bottom = std::bit_width(n) - 1;
      const bool full = std::has_single_bit(n + 1);
      const auto build = [&](auto& self, std::size_t lo, std::size_t hi, int depth) -> std::uint32_t {
        if (lo >= hi) return kNoEntry;
        const std::size_t mid = lo + (hi - lo) / 2;
        const auto id = static_cast<EntryId>(keyed[mid]);
        Node& node = nodes[id];
        node.left = self(self, lo, mid, depth + 1);
        node.right = self(self, mid + 1, hi, depth + 1);
        node.colour = !full && depth == bottom ? kRed : kBlack;
        return id;
      };
      nodes[p].child = build(build, 0, n, 0);
    }
    nodes[0].colour = kBlack;  // the root is no one's child
  }

  // Writes the directory, a piece at a time, into consecutive sectors.
  std::uint64_t write_directory(std::uint32_t& first, std::uint32_t& last) {
    const std::uint64_t per_sector = sector_size / kDirEntrySize;
    const std::uint64_t total = units_for(nodes.size(), per_sector) * per_sector;
    const std::uint64_t per_piece = std::max<std::uint64_t>(per_sector, (kChunkBytes / sector_size) * per_sector);
    // Each distinct name as its 64 stored bytes and their length field, made
    // once: entries outnumber names a hundred to one.
    struct NameRecord {
      std::array<std::uint8_t, 64> units{};
      std::uint16_t length = 0;
    };
    std::vector<NameRecord> name_records(names.size());
    for (std::uint32_t id = 0; id < names.size(); ++id) {
      const std::u16string& name = names[id];
      for (std::size_t c = 0; c < name.size(); ++c) store16(name_records[id].units.data() + 2 * c, name[c]);
      name_records[id].length = static_cast<std::uint16_t>(2 * (name.size() + 1));
    }
    std::vector<std::uint8_t> bytes;
    for (std::uint64_t from = 0; from < total; from += per_piece) {
      const std::uint64_t n = std::min(per_piece, total - from);
      bytes.assign(n * kDirEntrySize, 0);
      for (std::uint64_t k = 0; k < n; ++k) {
        const std::uint64_t i = from + k;
        std::uint8_t* rec = bytes.data() + k * kDirEntrySize;
        store32(rec + dirent::left, kNoEntry);
        store32(rec + dirent::right, kNoEntry);
        store32(rec + dirent::child, kNoEntry);
        if (i >= nodes.size()) continue;
        const Node& node = nodes[i];
        const NameRecord& name = name_records[node.name];
        std::memcpy(rec + dirent::name, name.units.data(), name.units.size());
        store16(rec + dirent::name_length, name.length);
        rec[dirent::type] = static_cast<std::uint8_t>(node.type);
        rec[dirent::colour] = node.colour;
        store32(rec + dirent::left, node.left);
        store32(rec + dirent::right, node.right);
        store32(rec + dirent::child, node.child);
        const std::string& clsid = clsids[node.clsid];
        std::copy(clsid.begin(), clsid.end(), rec + dirent::clsid);
        if (node.type != EntryType::storage) {
          store32(rec + dirent::start, node.start);
          store64(rec + dirent::size, node.size());
        }
      }
      write_sectors(bytes, first, last);
    }
    return total / per_sector;
  }

  void finish_tables() {
    if (!mini_tail_.empty()) {
      mini_tail_.resize(sector_size);
      write_sectors(mini_tail_, mini_first_, mini_last_);
      mini_tail_.clear();
    }
    nodes[0].start = mini_first_;
    nodes[0].set_size(minifat_.size() * std::uint64_t{kMiniSectorSize});
    if (major == 3 && nodes[0].size() > 0xFFFFFFFF) fail("its mini stream is larger than 4 GiB");

    std::uint32_t minifat_count = 0;
    const std::uint32_t minifat_first = minifat_.empty() ? kEndOfChain : write_table(minifat_, minifat_count);

    build_trees();
    std::uint32_t directory_first = kEndOfChain, directory_last = kEndOfChain;
    const std::uint64_t directory_sectors = write_directory(directory_first, directory_last);

    // The FAT must cover every sector including its own and the DIFAT's.
    const std::uint64_t per_sector = sector_size / 4;
    const std::uint64_t used = fat_.size();
    std::uint64_t fat_count = units_for(used, per_sector);
    std::uint64_t difat_count = 0;
    for (;;) {
      difat_count = fat_count > kHeaderDifatSlots ? units_for(fat_count - kHeaderDifatSlots, per_sector - 1) : 0;
      std::uint64_t end = used + fat_count + difat_count;
      if (used <= range_lock && range_lock < end) ++end;
      if (end <= fat_count * per_sector) break;
      ++fat_count;
    }
    std::vector<std::uint32_t> fat_sectors, difat_sectors;
    for (std::uint64_t i = 0; i < fat_count; ++i) {
      fat_sectors.push_back(allocate(kEndOfChain));
      fat_[fat_sectors.back()] = kFatSector;
    }
    for (std::uint64_t i = 0; i < difat_count; ++i) {
      difat_sectors.push_back(allocate(kEndOfChain));
      fat_[difat_sectors.back()] = kDifatSector;
    }
    if (fat_.size() > fat_count * per_sector) throw std::logic_error("FAT sizing is inconsistent.");

    std::vector<std::uint8_t> sector(sector_size);
    for (std::uint64_t i = 0; i < fat_count; ++i) {
      for (std::uint64_t k = 0; k < per_sector; ++k) {
        const std::uint64_t at = i * per_sector + k;
        store32(sector.data() + 4 * k, at < fat_.size() ? fat_[at] : kFreeSector);
      }
      write_at(offset_of(fat_sectors[i]), sector);
    }
    for (std::uint64_t d = 0; d < difat_count; ++d) {
      for (std::uint64_t k = 0; k + 1 < per_sector; ++k) {
        const std::uint64_t at = kHeaderDifatSlots + d * (per_sector - 1) + k;
        store32(sector.data() + 4 * k, at < fat_count ? fat_sectors[at] : kFreeSector);
      }
      store32(sector.data() + 4 * (per_sector - 1), d + 1 < difat_count ? difat_sectors[d + 1] : kEndOfChain);
      write_at(offset_of(difat_sectors[d]), sector);
    }

    std::array<std::uint8_t, kHeaderSize> head{};
    std::uint8_t* h = head.data();
    std::copy(kSignature.begin(), kSignature.end(), h);
    std::copy(header_clsid.begin(), header_clsid.end(), h + header::clsid);
    store16(h + header::minor_version, 0x003E);
    store16(h + header::major_version, major);
    store16(h + header::byte_order, 0xFFFE);
    store16(h + header::sector_shift, static_cast<std::uint16_t>(std::countr_zero(sector_size)));
    store16(h + header::mini_sector_shift, 6);
    // Version 3 files leave the directory sector count at 0.
    store32(h + header::directory_sectors,
            major == 3 ? 0 : static_cast<std::uint32_t>(directory_sectors));
    store32(h + header::fat_sectors, static_cast<std::uint32_t>(fat_count));
    store32(h + header::first_directory, directory_first);
    store32(h + header::transaction, 0);
    store32(h + header::mini_cutoff, kMiniStreamCutoff);
    store32(h + header::first_mini_fat, minifat_first);
    store32(h + header::mini_fat_sectors, minifat_count);
    store32(h + header::first_difat, difat_count ? difat_sectors[0] : kEndOfChain);
    store32(h + header::difat_sectors, static_cast<std::uint32_t>(difat_count));
    for (std::uint32_t i = 0; i < kHeaderDifatSlots; ++i)
      store32(h + header::difat + 4 * i, i < fat_count ? fat_sectors[i] : kFreeSector);
    // In 4096-byte files the rest of the header sector is zero.
    write_at(kHeaderSize, std::vector<std::uint8_t>(sector_size - kHeaderSize, 0));
    write_at(0, head);
    flush_pending();

    // Every sector the FAT uses is in the file, and the file is durable
    // before anyone renames it into place.
    try {
      std::optional<files::OutputFile> file = std::exchange(file_, std::nullopt);
      file->finish(offset_of(static_cast<std::uint32_t>(fat_.size())));
    } catch (const files::Error& e) {
      fail(e.what());
    }
    finished_ = true;
  }

  static files::OutputFile create(const fs::path& path) {
    try {
      return files::OutputFile::create(path);
    } catch (const files::Error& e) {
      throw Error(fmt::format("Could not create '{}': {}.", utf8::from_path(path), e.what()));
    }
  }

  std::optional<files::OutputFile> file_;
  bool finished_ = false;
  std::uint64_t write_back_from_ = 0;  // where the file's unflushed part begins
  std::vector<std::uint8_t> pending_;  // bytes to write at pending_at_
  std::array<std::pair<Clsid, std::uint32_t>, 64> clsid_cache_{};  // class id and its index + 1 (0: empty)
  std::uint64_t pending_at_ = 0;
  // Each name's upper-cased form, and the (parent, upper-cased name) pairs
  // taken: siblings may not share one.
  Interned<std::u16string, std::u16string_view> uppers_;
  std::vector<std::uint32_t> upper_of_;
  // Names as the caller gives them (UTF-8), and the id of each one's UTF-16 form.
  Interned<std::string, std::string_view> texts_;
  std::vector<std::uint32_t> name_of_text_;
  FlatSet siblings_;
  std::unordered_map<EntryId, std::vector<std::uint64_t>> families_;  // bit sets by storage
  static constexpr std::uint32_t kFamilyBits = std::uint32_t{1} << 16;
  // The family asked for last, and its bits (references to an unordered
  // map's values stay valid as it grows).
  EntryId family_at_ = kNoEntry;
  std::vector<std::uint64_t>* family_names_ = nullptr;
  static constexpr std::uint8_t kFewChildren = 16;
  std::vector<std::uint32_t> fat_;  // an entry for every sector allocated
  std::pmr::deque<std::uint32_t> minifat_{&arena};  // grows without being copied
  std::vector<std::uint8_t> mini_tail_;  // the mini stream's sector being filled
  std::uint32_t mini_first_ = kEndOfChain;
  std::uint32_t mini_last_ = kEndOfChain;
};

class StreamWriterImpl final : public StreamWriter {
 public:
  StreamWriterImpl(std::shared_ptr<State> state, EntryId id) : st_(std::move(state)), id_(id) {}
  ~StreamWriterImpl() override {
    // A stream left open has lost data: the file must not be completed.
    if (!closed_) {
      st_->stream_open = false;
      st_->failed = true;
    }
  }

  void write(std::span<const std::uint8_t> data) override {
    if (closed_) throw std::logic_error("The stream was already closed.");
    st_->check_open();
    // Files with 512-byte sectors store only 32 bits of a stream's size.
    if (st_->major == 3 && size_ + data.size() > 0xFFFFFFFF)
      st_->fail(fmt::format("a stream of more than 4 GiB needs 4096-byte sectors"));
    while (!data.empty()) {
      const std::size_t take = std::min(data.size(), kChunkBytes - buffer_.size());
      buffer_.insert(buffer_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
      data = data.subspan(take);
      size_ += take;
      if (buffer_.size() == kChunkBytes) {
        st_->write_sectors(buffer_, first_, last_);
        buffer_.clear();
      }
    }
  }

  void close() override {
    if (closed_) return;
    st_->check_open();
    Node& node = st_->nodes[id_];
    if (size_ < kMiniStreamCutoff) {
      node.start = st_->append_mini(buffer_);
    } else {
      buffer_.resize(units_for(buffer_.size(), st_->sector_size) * st_->sector_size);
      st_->write_sectors(buffer_, first_, last_);
      node.start = first_;
    }
    node.set_size(size_);
    buffer_ = {};
    closed_ = true;
    st_->stream_open = false;
  }

 private:
  std::shared_ptr<State> st_;
  EntryId id_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t size_ = 0;
  std::uint32_t first_ = kEndOfChain;
  std::uint32_t last_ = kEndOfChain;
  bool closed_ = false;
};

class WriterImpl final : public Writer {
 public:
  explicit WriterImpl(std::shared_ptr<State> state) : st_(std::move(state)) {}

  EntryId root() const override { return 0; }

  void set_clsid(EntryId storage, const Clsid& clsid) override {
    st_->check_open();
    st_->storage(storage);
    st_->set_clsid(storage, clsid);
  }

  EntryId add_storage(EntryId parent, std::string_view name, const Clsid& clsid) override {
    st_->check_open();
    const EntryId id = st_->add(parent, name, EntryType::storage);
    st_->set_clsid(id, clsid);
    return id;
  }

  void add_stream(EntryId parent, std::string_view name, std::span<const std::uint8_t> data) override {
    if (data.size() < kMiniStreamCutoff) {
      add_small_stream(parent, name, data);
      return;
    }
    auto stream = begin_stream(parent, name);
    stream->write(data);
    stream->close();
  }

  Name name(std::string_view text) override {
    st_->check_open();
    return Name{st_->name_id_of(text)};
  }

  EntryId add_storage(EntryId parent, Name name, const Clsid& clsid) override {
    st_->check_open();
    const EntryId id = st_->add(parent, name.id, EntryType::storage);
    st_->set_clsid(id, clsid);
    return id;
  }

  void add_stream(EntryId parent, Name name, std::span<const std::uint8_t> data) override {
    if (data.size() < kMiniStreamCutoff) {
      add_small_stream(parent, name.id, data);
      return;
    }
    st_->check_open();
    if (name.id >= st_->names.size()) throw InvalidRequest(fmt::format("Name {} is not one of this writer's.", name.id));
    add_stream(parent, utf16_to_utf8(st_->names[name.id]), data);
  }

  std::unique_ptr<StreamWriter> begin_stream(EntryId parent, std::string_view name) override {
    st_->check_open();
    if (st_->stream_open) throw std::logic_error("Another stream is still open.");
    const EntryId id = st_->add(parent, name, EntryType::stream);
    st_->stream_open = true;
    return std::make_unique<StreamWriterImpl>(st_, id);
  }

  void close() override { st_->finish(); }

 private:
  // Small streams go straight into the mini stream.
  template <class N>
  void add_small_stream(EntryId parent, N name, std::span<const std::uint8_t> data) {
    st_->check_open();
    if (st_->stream_open) throw std::logic_error("Another stream is still open.");
    const EntryId id = st_->add(parent, name, EntryType::stream);
    st_->nodes[id].start = st_->append_mini(data);
    st_->nodes[id].set_size(data.size());
  }

  std::shared_ptr<State> st_;
};

}  // namespace

std::unique_ptr<Writer> Writer::create(const fs::path& path, const Clsid& header_clsid, std::uint16_t major_version) {
  if (major_version != 3 && major_version != 4)
    throw InvalidRequest(fmt::format("Compound files have version 3 or 4, not {}.", major_version));
  return std::make_unique<WriterImpl>(std::make_shared<State>(path, header_clsid, major_version));
}

}  // namespace velmora::cfb
