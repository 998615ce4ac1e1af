// Compound-file reader. Every structure is checked before use: the file may be
// damaged or hostile, so each sector number is checked against the FAT and the
// file length, each chain against loops and overlaps, each directory link
// against the entry count, and each size against the chain that holds it.
//
// Files of a million directory entries are ordinary (a film reel), so the
// tables and the directory are read in large runs, each entry is kept as a
// small record whose name is shared with every entry of the same name, names
// are turned into UTF-8 only when asked for, and error sentences are built
// only when there is an error. Small reads (metadata streams, which lie in
// the mini stream in the order they are read) go through a small cache of
// file blocks.
//
// The file is read at offsets, not mapped: a mapped directory of 100 MB
// would count as resident memory once walked, and a file cut short while
// open would end the program with SIGBUS instead of a sentence.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "platform/cfb/arena.hpp"
#include "platform/cfb/cfb.hpp"
#include "platform/cfb/format.hpp"
#include "platform/fs/fs.hpp"
#include "platform/memory/memory.hpp"
#include "platform/utf8/utf8.hpp"

namespace velmora::cfb {

std::optional<EntryId> Reader::find_child(EntryId storage, std::string_view name) const {
  const Entry* e = child(storage, name);
  return e ? std::optional<EntryId>(e->id) : std::nullopt;
}

std::optional<EntryId> Reader::find_child(EntryId storage, std::u16string_view name) const {
  return find_child(storage, internal::utf16_to_utf8(name));
}

namespace {

using namespace internal;
namespace fs = std::filesystem;

// Bytes read at a time from the directory and the tables while opening.
constexpr std::size_t kBulkBytes = std::size_t{256} << 10;
// The cache of small reads: direct-mapped blocks of the file. Small blocks:
// the objects of a file are read in about the order they lie in, so a larger
// block saves a few reads but stays resident for the file's life.
constexpr std::size_t kBlockBytes = std::size_t{16} << 10;
constexpr std::size_t kBlocks = 16;

class File {
 public:
  // Opened the one way users' files are opened: a folder, a FIFO or a
  // device is refused at once instead of being read or waited on.
  explicit File(const fs::path& path) : name_(utf8::printable_path(path.filename())), in_(open(path)) {}

  const std::string& name() const { return name_; }
  std::uint64_t size() const { return in_.size(); }

  // Reads up to out.size() bytes at `offset`; fewer only at the end of the file.
  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    try {
      return in_.read_at(offset, out);
    } catch (const files::InputError& e) {
      throw Error(fmt::format("Could not read '{}': {}.", name_, e.what()));
    }
  }

 private:
  static files::InputFile open(const fs::path& path) {
    try {
      return files::open_input(path);
    } catch (const files::InputError& e) {
      throw Error(fmt::format("Could not open '{}': {}.", utf8::printable_path(path), e.what()));
    }
  }

  std::string name_;
  files::InputFile in_;
};

// A fixed number of plain values, uninitialised, for the tables that grow
// with the directory (a film reel has close to a million entries). Large
// ones come straight from the kernel in 2 MiB-aligned runs marked for huge
// pages: filling 30 MB of 4 KiB pages costs a page fault each, which took
// longer than reading the whole directory.
template <class T>
class Table {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  Table() = default;
  explicit Table(std::size_t count) : size_(count) {
    if (count == 0) return;
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T) - kHuge) throw std::bad_alloc();
    const std::size_t bytes = count * sizeof(T);
    if (bytes < kHuge) {
      data_ = static_cast<T*>(::operator new(bytes));
      return;
    }
    // Whole huge pages where they fit, small pages for the rest.
    const std::size_t page = memory::page_size();
    mapped_ = (bytes + page - 1) / page * page;
    data_ = static_cast<T*>(memory::map_huge_aligned(mapped_));
  }
  ~Table() { release(); }
  Table(Table&& other) noexcept { *this = std::move(other); }
  Table& operator=(Table&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
  }

  std::size_t size() const { return size_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

 private:
  static constexpr std::size_t kHuge = std::size_t{2} << 20;
  void release() {
    if (mapped_) {
      memory::unmap(data_, mapped_);
    } else {
      ::operator delete(data_);
    }
    data_ = nullptr;
  }
  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;  // bytes mapped, 0 when allocated with new
};

// Where the units (sectors or mini sectors) of a chain lie, as runs of
// consecutive unit numbers; written files keep each stream in one or a few runs.
struct Chain {
  struct Run {
    std::uint32_t first;
    std::uint32_t count;
  };
  std::vector<Run> runs;
  std::vector<std::uint64_t> starts;  // chain index of each run's first unit
  std::uint64_t units = 0;

  void add(std::uint32_t unit) {
    if (!runs.empty() && std::uint64_t{runs.back().first} + runs.back().count == unit) {
      ++runs.back().count;
    } else {
      starts.push_back(units);
      runs.push_back({unit, 1});
    }
    ++units;
  }
  // The unit that holds chain index `index`, and how many units follow it in
  // the same run (itself included). `index` < units.
  std::pair<std::uint32_t, std::uint64_t> locate(std::uint64_t index) const {
    const auto it = std::upper_bound(starts.begin(), starts.end(), index);
    const auto r = static_cast<std::size_t>(it - starts.begin()) - 1;
    const std::uint64_t into = index - starts[r];
    return {static_cast<std::uint32_t>(runs[r].first + into), runs[r].count - into};
  }
};

// The units of a short chain, kept in place.
constexpr std::size_t kSmallChain = 64;
struct SmallChain {
  std::array<std::uint32_t, kSmallChain> units;
  std::size_t count = 0;
  void add(std::uint32_t unit) { units[count++] = unit; }
};

// The distinct class ids of the directory, found by their bytes.
class ClsidIndex {
 public:
  std::uint32_t intern(const std::uint8_t* bytes, std::vector<Clsid>& clsids) {
    if (slots_.size() < 2 * (clsids.size() + 1)) grow(clsids);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash(bytes) & mask;; at = (at + 1) & mask) {
      if (slots_[at] == 0) {
        Clsid& added = clsids.emplace_back();
        std::copy_n(bytes, added.size(), added.begin());
        slots_[at] = static_cast<std::uint32_t>(clsids.size());
        return slots_[at] - 1;
      }
      if (std::memcmp(clsids[slots_[at] - 1].data(), bytes, 16) == 0) return slots_[at] - 1;
    }
  }

 private:
  static std::size_t hash(const std::uint8_t* bytes) {
    std::uint64_t h = load64(bytes) ^ (load64(bytes + 8) * 0x9E3779B97F4A7C15u);
    h = (h ^ (h >> 33)) * 0xFF51AFD7ED558CCDu;
    h = (h ^ (h >> 33)) * 0xC4CEB9FE1A85EC53u;
    return static_cast<std::size_t>(h ^ (h >> 33));
  }
  void grow(const std::vector<Clsid>& clsids) {
    std::vector<std::uint32_t> slots(std::max<std::size_t>(64, slots_.size() * 2), 0);
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = 0; i < clsids.size(); ++i) {
      std::size_t at = hash(clsids[i].data()) & mask;
      while (slots[at] != 0) at = (at + 1) & mask;
      slots[at] = static_cast<std::uint32_t>(i + 1);
    }
    slots_ = std::move(slots);
  }
  std::vector<std::uint32_t> slots_;  // index + 1, 0 when empty
};

// The entry names of a file, each distinct name kept once: AAF files repeat
// a few thousand names ("properties", "Components-1001{1a}") across a
// million entries. Each name also gets its place in the sibling order
// (shorter names first, then upper-cased code units; names equal but for
// case share a place), so that siblings are sorted and searched by
// comparing two integers.
class Names {
 public:
  std::uint32_t intern(std::u16string_view name) {
    if (is_common(name)) {
      ++uses_[common_];
      return common_;
    }
    if (slots_.size() < 2 * (starts_.size() + 1)) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash(name) & mask;; at = (at + 1) & mask) {
      if (slots_[at] == 0) {
        const auto id = static_cast<std::uint32_t>(starts_.size());
        starts_.push_back(static_cast<std::uint32_t>(text_.size()));
        lengths_.push_back(static_cast<std::uint8_t>(name.size()));
        text_.insert(text_.end(), name.begin(), name.end());
        uses_.push_back(1);
        slots_[at] = id + 1;
        if (starts_.size() == 1) make_common(id);
        return id;
      }
      const std::uint32_t id = slots_[at] - 1;
      if (same(id, name)) {
        if (++uses_[id] > uses_[common_]) make_common(id);
        return id;
      }
    }
  }
  // The id of a name already interned.
  std::optional<std::uint32_t> find(std::u16string_view name) const {
    if (slots_.empty()) return std::nullopt;
    if (is_common(name)) return common_;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash(name) & mask; slots_[at] != 0; at = (at + 1) & mask)
      if (same(slots_[at] - 1, name)) return slots_[at] - 1;
    return std::nullopt;
  }
  std::u16string_view operator[](std::uint32_t id) const { return {text_.data() + starts_[id], lengths_[id]}; }
  std::uint32_t rank(std::uint32_t id) const { return ranks_[id]; }

  // Gives every name its place in the sibling order; called once, when all
  // names are in.
  void rank_all() {
    std::vector<std::u16string> upper;
    upper.reserve(starts_.size());
    for (std::uint32_t id = 0; id < starts_.size(); ++id) upper.push_back(upper_name((*this)[id]));
    const auto before = [&](std::uint32_t a, std::uint32_t b) {
      if (upper[a].size() != upper[b].size()) return upper[a].size() < upper[b].size();
      return upper[a] < upper[b];
    };
    std::vector<std::uint32_t> order(starts_.size());
    for (std::uint32_t id = 0; id < order.size(); ++id) order[id] = id;
    std::sort(order.begin(), order.end(), before);
    ranks_.assign(order.size(), 0);
    std::uint32_t rank = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i > 0 && before(order[i - 1], order[i])) ++rank;
      ranks_[order[i]] = rank;
    }
  }

 private:
  // Four code units at a time: the hash runs once per directory entry.
  static std::size_t hash(std::u16string_view name) {
    std::uint64_t h = name.size();
    std::size_t i = 0;
    for (; i + 4 <= name.size(); i += 4) {
      std::uint64_t chunk;
      std::memcpy(&chunk, name.data() + i, sizeof chunk);
      h = (h ^ chunk) * 0x9E3779B97F4A7C15u;
      h ^= h >> 32;
    }
    for (; i < name.size(); ++i) h = (h ^ name[i]) * 0x100000001b3u;
    h = (h ^ (h >> 33)) * 0xFF51AFD7ED558CCDu;
    return static_cast<std::size_t>(h ^ (h >> 33));
  }
  // The name most entries share ("properties" in an AAF file, close to half
  // of all entries) is compared first, before any hashing.
  bool is_common(std::u16string_view name) const {
    return name.size() == common_length_ && !starts_.empty() &&
           std::memcmp(text_.data() + starts_[common_], name.data(), name.size() * sizeof(char16_t)) == 0;
  }
  void make_common(std::uint32_t id) {
    common_ = id;
    common_length_ = lengths_[id];
  }
  bool same(std::uint32_t id, std::u16string_view name) const {
    return lengths_[id] == name.size() &&
           std::memcmp(text_.data() + starts_[id], name.data(), name.size() * sizeof(char16_t)) == 0;
  }
  void grow() {
    std::vector<std::uint32_t> slots(std::max<std::size_t>(64, slots_.size() * 2), 0);
    const std::size_t mask = slots.size() - 1;
    for (std::uint32_t id = 0; id < starts_.size(); ++id) {
      std::size_t at = hash((*this)[id]) & mask;
      while (slots[at] != 0) at = (at + 1) & mask;
      slots[at] = id + 1;
    }
    slots_ = std::move(slots);
  }
  std::vector<char16_t> text_;        // every name, one after another
  std::vector<std::uint32_t> starts_;  // where each name begins in text_
  std::vector<std::uint8_t> lengths_;  // at most 31 units
  std::vector<std::uint32_t> slots_;   // open addressing: id + 1, 0 when empty
  std::vector<std::uint32_t> ranks_;
  std::vector<std::uint32_t> uses_;  // entries named by each name
  std::uint32_t common_ = 0;
  std::size_t common_length_ = kNoName;
  static constexpr std::size_t kNoName = ~std::size_t{0};
};

// One directory entry as kept: 16 bytes. While the tree is walked, before
// the names and sizes are read, the first three words hold the entry's
// links and `extra` its stored name length.
struct Record {
  std::uint32_t name;     // while walking: the left sibling
  std::uint32_t start;    // streams: first sector; storages: first child in the children list; while walking: the right sibling
  std::uint32_t size_lo;  // streams: size; storages: the number of children; while walking: the child
  // Streams: the size's high bits (sizes are checked against the FAT, so 48
  // bits hold them; kTooLarge when they do not). Storages: the class id's
  // index, kSpilled when it is kept aside.
  std::uint16_t extra;
  std::uint8_t type;    // 0 while not reached from the root
  // Storages: children in tree order are in name order. Streams in the mini
  // stream: their mini sectors are one run. While walking: the stored type.
  std::uint8_t in_order;

  std::uint32_t& left() { return name; }
  std::uint32_t& right() { return start; }
  std::uint32_t& child() { return size_lo; }
  std::uint64_t size() const { return (std::uint64_t{extra} << 32) | size_lo; }
};
constexpr std::uint16_t kTooLarge = 0xFFFF;
constexpr std::uint16_t kSpilled = 0xFFFF;

// The opened file with its allocation tables; shared by the reader and the
// streams it hands out, which may outlive it.
class Container {
 public:
  explicit Container(const fs::path& path) : file(path) {}

  File file;
  std::uint16_t major = 0;
  std::uint32_t sector_size = 0;
  std::uint32_t cutoff = kMiniStreamCutoff;
  std::uint64_t file_sectors = 0;  // sectors that begin before the end of the file
  Clsid clsid{};
  Table<std::uint32_t> fat;
  Table<std::uint32_t> minifat;
  Chain mini_stream;
  Names names;

  std::string stream_what(std::uint32_t name) const {
    return fmt::format("the stream '{}'", utf16_to_utf8(names[name]));
  }

  [[noreturn]] void truncated(std::string_view what) const {
    throw Truncated(fmt::format("The file '{}' is truncated: {} lies past the end of the file.", file.name(), what));
  }
  [[noreturn]] void corrupt(std::string_view detail) const {
    throw Corrupt(fmt::format("The file '{}' is damaged: {}.", file.name(), detail));
  }

  std::uint64_t sector_offset(std::uint32_t sector) const { return (std::uint64_t{sector} + 1) * sector_size; }

  // Checks that `sector` may be used and marks it used.
  template <class What>
  void claim(std::uint32_t sector, std::vector<bool>& used, const What& what) const {
    if (sector > kMaxRegularSector)
      corrupt(fmt::format("{} refers to the reserved sector number {:#x}", what(), sector));
    if (sector >= file_sectors) truncated(what());
    if (used[sector])
      corrupt(fmt::format("sector {} of {} is used twice (a loop or an overlap in the FAT)", sector, what()));
    used[sector] = true;
  }

  // Follows a FAT chain. With `needed` > 0, takes that many sectors (the
  // chain may go on); with 0, takes sectors up to the end of the chain. `used`
  // guards against loops and overlaps; a chain already checked may pass
  // nullptr. `out`, when given, receives the chain.
  template <class What>
  void follow(std::uint32_t first, std::uint64_t needed, std::vector<bool>* used, Chain* out,
              const What& what) const {
    std::uint32_t sector = first;
    for (std::uint64_t taken = 0; !needed || taken < needed; ++taken) {
      if (sector == kEndOfChain) {
        if (needed) corrupt(fmt::format("the sector chain of {} is shorter than its size", what()));
        break;
      }
      // A sector the FAT covers but the file lacks means the file was cut
      // short; one beyond the FAT is a bad link.
      if (sector < fat.size() && used) {
        claim(sector, *used, what);
      } else if (sector < fat.size()) {
        if (sector >= file_sectors) truncated(what());
      } else if (sector > kMaxRegularSector) {
        corrupt(fmt::format("{} refers to the reserved sector number {:#x}", what(), sector));
      } else {
        corrupt(fmt::format("{} uses sector {}, which the FAT does not cover", what(), sector));
      }
      if (out) out->add(sector);
      sector = fat[sector];
    }
  }

  // Follows a mini FAT chain of `needed` mini sectors.
  template <class What, class Out = Chain>
  void follow_mini(std::uint32_t first, std::uint64_t needed, std::vector<bool>* used, Out* out,
                   const What& what) const {
    std::uint32_t sector = first;
    const std::uint64_t mini_capacity = mini_stream.units * sector_size / kMiniSectorSize;
    for (std::uint64_t taken = 0; taken < needed; ++taken) {
      if (sector == kEndOfChain) corrupt(fmt::format("the mini sector chain of {} is shorter than its size", what()));
      if (sector >= minifat.size() || sector >= mini_capacity)
        corrupt(fmt::format("{} uses mini sector {:#x}, which lies outside the mini stream", what(), sector));
      if (used) {
        if ((*used)[sector])
          corrupt(fmt::format("mini sector {} of {} is used twice (a loop or an overlap in the mini FAT)", sector,
                              what()));
        (*used)[sector] = true;
      }
      if (out) out->add(sector);
      sector = minifat[sector];
    }
  }

  // Reads out.size() bytes at `offset` within the units of `chain`.
  template <class What>
  void read_chain(const Chain& chain, bool mini, std::uint64_t offset, std::span<std::uint8_t> out,
                  const What& what) const {
    const std::uint32_t unit = mini ? kMiniSectorSize : sector_size;
    while (!out.empty()) {
      const std::uint64_t index = offset / unit;
      if (index >= chain.units) mini ? corrupt(fmt::format("{} runs past the end of its chain", what())) : truncated(what());
      const auto [first, run] = chain.locate(index);
      const std::uint64_t within = offset % unit;
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), run * unit - within));
      if (mini) {
        read_chain(mini_stream, false, std::uint64_t{first} * kMiniSectorSize + within, out.first(n), what);
      } else if (!read_file(sector_offset(first) + within, out.first(n))) {
        truncated(what());
      }
      out = out.subspan(n);
      offset += n;
    }
  }

  // Reads whole runs straight from the file, and small pieces through the
  // block cache; false when the file ends first.
  bool read_file(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (out.size() >= kBlockBytes) return file.read_at(offset, out) == out.size();
    const std::lock_guard lock(cache_mutex_);
    while (!out.empty()) {
      const std::uint64_t index = offset / kBlockBytes;
      Block& b = blocks_[index % kBlocks];
      if (b.index != index) {
        b.bytes.resize(kBlockBytes);
        b.index = std::uint64_t(-1);
        b.valid = file.read_at(index * kBlockBytes, b.bytes);
        b.index = index;
      }
      const std::size_t within = static_cast<std::size_t>(offset - index * kBlockBytes);
      if (within >= b.valid) return false;
      const std::size_t n = std::min(out.size(), b.valid - within);
      std::memcpy(out.data(), b.bytes.data() + within, n);
      out = out.subspan(n);
      offset += n;
      if (!out.empty() && b.valid < kBlockBytes) return false;
    }
    return true;
  }

 private:
  struct Block {
    std::uint64_t index = std::uint64_t(-1);
    std::size_t valid = 0;
    std::vector<std::uint8_t> bytes;
  };
  mutable std::mutex cache_mutex_;
  mutable std::array<Block, kBlocks> blocks_;
};

class StreamReaderImpl final : public StreamReader {
 public:
  StreamReaderImpl(std::shared_ptr<const Container> container, Chain chain, bool mini, std::uint64_t size,
                   std::uint32_t name)
      : c_(std::move(container)), chain_(std::move(chain)), mini_(mini), size_(size), name_(name) {}

  std::uint64_t size() const override { return size_; }
  std::uint64_t tell() const override { return pos_; }
  void seek(std::uint64_t offset) override { pos_ = offset; }
  std::size_t read(std::span<std::uint8_t> out) override {
    if (pos_ >= size_) return 0;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - pos_));
    c_->read_chain(chain_, mini_, pos_, out.first(n), [&] { return c_->stream_what(name_); });
    pos_ += n;
    return n;
  }
  std::vector<Extent> extents() const override {
    std::vector<Extent> out;
    if (mini_ || pos_ >= size_) return out;
    std::uint64_t at = 0;  // stream offset of the current run
    for (const Chain::Run& run : chain_.runs) {
      const std::uint64_t length = std::uint64_t{run.count} * c_->sector_size;
      const std::uint64_t end = std::min(at + length, size_);
      if (end > pos_) {
        const std::uint64_t from = std::max(at, pos_);
        out.push_back({c_->sector_offset(run.first) + (from - at), end - from});
      }
      at += length;
      if (at >= size_) break;
    }
    return out;
  }

 private:
  std::shared_ptr<const Container> c_;
  Chain chain_;
  bool mini_;
  std::uint64_t size_;
  std::uint32_t name_;
  std::uint64_t pos_ = 0;
};

class ReaderImpl final : public Reader {
 public:
  // The directory is read twice: once for the links, to walk and check the
  // tree, and once more for the names, sizes and class ids of the entries
  // reached, into the same records. Reading it again costs less than holding
  // the links beside the records.
  explicit ReaderImpl(const fs::path& path) : c_(std::make_shared<Container>(path)) {
    Container& c = *c_;
    std::vector<std::uint8_t> head = read_header(c);
    std::vector<bool> used(c.file_sectors);
    load_fat(c, head, used);
    const std::vector<std::uint32_t> directory = directory_sectors(c, head, used);
    const MiniStream mini = load_links(c, directory);
    load_mini_fat(c, head, used);
    walk_tree(c, mini, used);
    load_entries(c, directory);
    c.names.rank_all();
    check_streams(c, used);
    order_children(c);
    root_ = make_entry(0);
  }

  std::uint16_t major_version() const override { return c_->major; }
  std::uint32_t sector_size() const override { return c_->sector_size; }
  Clsid header_clsid() const override { return c_->clsid; }
  const Entry& root() const override { return root_; }

  const Entry& entry(EntryId id) const override {
    record(id);
    if (id == 0) return root_;
    const std::lock_guard lock(entries_mutex_);
    std::unique_ptr<Entry>& e = entries_[id];
    if (!e) e = std::make_unique<Entry>(make_entry(id));
    return *e;
  }

  std::vector<EntryId> children(EntryId storage) const override {
    const Record& r = record(storage);
    if (r.type == static_cast<std::uint8_t>(EntryType::stream)) return {};
    return {kids_.data() + r.start, kids_.data() + r.start + r.size_lo};
  }

  const Entry* child(EntryId storage, std::string_view name) const override {
    const std::optional<EntryId> id = find_child(storage, name);
    return id ? &entry(*id) : nullptr;
  }

  std::optional<EntryId> find_child(EntryId storage, std::string_view name) const override {
    // Names are at most 31 UTF-16 units: a longer or invalid name is no
    // entry's, and none needs more than this buffer.
    std::array<char16_t, kMaxNameUnits + 1> buffer;
    std::size_t units = 0;
    if (!to_utf16(name, buffer, units)) return std::nullopt;
    return find_child(storage, std::u16string_view(buffer.data(), units));
  }

  std::optional<EntryId> find_child(EntryId storage, std::u16string_view name) const override {
    const auto [begin, end] = children_in_name_order(storage);
    if (begin == end) return std::nullopt;
    if (const std::optional<EntryId> id = find_exact(begin, end, name)) return id;
    // A stored name with an unpaired surrogate is listed with U+FFFD in its
    // place, and is found by the name it is listed under.
    if (name.find(u'\uFFFD') == std::u16string_view::npos) return std::nullopt;
    const std::string listed = utf16_to_utf8(name);
    for (const EntryId* at = begin; at != end; ++at)
      if (utf16_to_utf8(c_->names[records_[*at].name]) == listed) return *at;
    return std::nullopt;
  }

  EntryType type(EntryId id) const override { return static_cast<EntryType>(record(id).type); }
  std::uint64_t size(EntryId id) const override {
    const Record& r = record(id);
    return r.type == static_cast<std::uint8_t>(EntryType::stream) ? r.size() : 0;
  }
  Clsid clsid(EntryId id) const override { return clsid_of(id, record(id)); }

  std::vector<std::uint8_t> read_stream(EntryId stream) const override {
    std::vector<std::uint8_t> data;
    read_stream(stream, data);
    return data;
  }

  void read_stream(EntryId stream, std::vector<std::uint8_t>& out) const override {
    const Record& r = stream_record(stream);
    const std::uint64_t size = r.size();
    const bool mini = size < c_->cutoff;
    const auto what = [&] { return c_->stream_what(r.name); };
    out.resize(static_cast<std::size_t>(size));
    if (size == 0) return;
    const std::uint64_t needed = units_for(size, kMiniSectorSize);
    if (mini && r.in_order) {
      // Checked when the file was opened: one run of the mini stream.
      c_->read_chain(c_->mini_stream, false, std::uint64_t{r.start} * kMiniSectorSize, out, what);
      return;
    }
    if (mini && needed <= kSmallChain) {
      // Metadata streams: a few mini sectors, followed without building a chain.
      SmallChain units;
      mini_units(r, needed, units, what);
      std::uint64_t at = 0;
      for (std::size_t i = 0; i < units.count;) {
        std::size_t j = i + 1;
        while (j < units.count && units.units[j] == units.units[j - 1] + 1) ++j;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>((j - i) * kMiniSectorSize, size - at));
        c_->read_chain(c_->mini_stream, false, std::uint64_t{units.units[i]} * kMiniSectorSize,
                       std::span<std::uint8_t>(out).subspan(static_cast<std::size_t>(at), n), what);
        at += n;
        i = j;
      }
      return;
    }
    Chain chain;
    if (mini) {
      mini_units(r, units_for(size, kMiniSectorSize), chain, what);
    } else {
      c_->follow(r.start, units_for(size, c_->sector_size), nullptr, &chain, what);
    }
    c_->read_chain(chain, mini, 0, out, what);
  }

  std::unique_ptr<StreamReader> open_stream(EntryId stream) const override {
    const Record& r = stream_record(stream);
    const std::uint64_t size = r.size();
    const bool mini = size < c_->cutoff;
    const auto what = [&] { return c_->stream_what(r.name); };
    Chain chain;
    if (mini) {
      mini_units(r, units_for(size, kMiniSectorSize), chain, what);
    } else {
      c_->follow(r.start, units_for(size, c_->sector_size), nullptr, &chain, what);
    }
    return std::make_unique<StreamReaderImpl>(c_, std::move(chain), mini, size, r.name);
  }

 private:
  // Where the root entry says the mini stream lies.
  struct MiniStream {
    std::uint32_t start = 0;
    std::uint64_t size = 0;
    bool too_large = false;
  };

  const Record& record(EntryId id) const {
    if (id >= records_.size() || records_[id].type == 0)
      throw std::out_of_range(fmt::format("No directory entry {} in '{}'.", id, c_->file.name()));
    return records_[id];
  }

  const Record& stream_record(EntryId id) const {
    const Record& r = record(id);
    if (r.type != static_cast<std::uint8_t>(EntryType::stream))
      throw InvalidRequest(fmt::format("'{}' is not a stream.", utf16_to_utf8(c_->names[r.name])));
    return r;
  }

  Clsid clsid_of(EntryId id, const Record& r) const {
    if (r.type != static_cast<std::uint8_t>(EntryType::stream) && r.extra != kSpilled) return clsids_[r.extra];
    // Streams have no class as a rule; the few that have one, and storages
    // past the first 65,535 distinct class ids, are listed by entry.
    const auto at = std::lower_bound(spilled_clsids_.begin(), spilled_clsids_.end(), id,
                                     [](const std::pair<EntryId, std::uint32_t>& s, EntryId wanted) { return s.first < wanted; });
    return at != spilled_clsids_.end() && at->first == id ? clsids_[at->second] : Clsid{};
  }

  Entry make_entry(EntryId id) const {
    const Record& r = records_[id];
    Entry e;
    e.id = id;
    e.name = utf16_to_utf8(c_->names[r.name]);
    e.type = static_cast<EntryType>(r.type);
    e.clsid = clsid_of(id, r);
    e.size = r.type == static_cast<std::uint8_t>(EntryType::stream) ? r.size() : 0;
    return e;
  }

  // The children of a storage sorted by name rank; empty for a stream.
  std::pair<const EntryId*, const EntryId*> children_in_name_order(EntryId storage) const {
    const Record& r = record(storage);
    if (r.type == static_cast<std::uint8_t>(EntryType::stream) || r.size_lo == 0) return {nullptr, nullptr};
    if (!r.in_order) {
      const auto& sorted = unsorted_.at(storage);
      return {sorted.data(), sorted.data() + sorted.size()};
    }
    const EntryId* begin = kids_.data() + r.start;
    return {begin, begin + r.size_lo};
  }

  // The child among [begin, end), in name order, whose name is exactly `name`.
  std::optional<EntryId> find_exact(const EntryId* begin, const EntryId* end, std::u16string_view name) const {
    // A name no entry has is not interned.
    const std::optional<std::uint32_t> wanted = c_->names.find(name);
    if (!wanted) return std::nullopt;
    const std::uint32_t rank = c_->names.rank(*wanted);
    const EntryId* at = std::lower_bound(begin, end, rank, [&](EntryId id, std::uint32_t wanted_rank) {
      return c_->names.rank(records_[id].name) < wanted_rank;
    });
    // Names that differ only in case sort together; the match is exact.
    for (; at != end && c_->names.rank(records_[*at].name) == rank; ++at)
      if (records_[*at].name == *wanted) return *at;
    return std::nullopt;
  }

  // UTF-8 to UTF-16 into a fixed buffer; false for invalid or too long text.
  static bool to_utf16(std::string_view text, std::array<char16_t, kMaxNameUnits + 1>& out, std::size_t& units) {
    // ASCII names, as every AAF name is, in two simple loops.
    if (text.size() <= kMaxNameUnits) {
      unsigned char high = 0;
      for (const char ch : text) high |= static_cast<unsigned char>(ch);
      if (high < 0x80) {
        for (std::size_t i = 0; i < text.size(); ++i) out[i] = static_cast<unsigned char>(text[i]);
        units = text.size();
        return true;
      }
    }
    units = 0;
    bool fits = true;
    const bool valid = utf8::decode_each(text, utf8::OnInvalid::reject, [&](char32_t cp) {
      utf8::to_utf16(cp, [&](char16_t unit) {
        if (units < kMaxNameUnits) {
          out[units++] = unit;
        } else {
          fits = false;
        }
      });
    });
    return valid && fits;
  }

  static std::vector<std::uint8_t> read_header(Container& c) {
    std::vector<std::uint8_t> head(kHeaderSize);
    const std::size_t got = c.file.read_at(0, head);
    if (got < kSignature.size() || !std::equal(kSignature.begin(), kSignature.end(), head.begin()))
      throw NotCompoundFile(
          fmt::format("The file '{}' is not a compound file (it lacks the structured-storage signature).",
                      c.file.name()));
    if (got < kHeaderSize) c.truncated("the header");
    const std::uint8_t* h = head.data();
    if (load16(h + header::byte_order) != 0xFFFE) c.corrupt("the header's byte-order mark is wrong");
    c.major = load16(h + header::major_version);
    if (c.major != 3 && c.major != 4) c.corrupt(fmt::format("the header gives the unknown version {}", c.major));
    // Version 3 means 512-byte sectors and version 4 4096-byte ones, but
    // pyaaf2 writes 512-byte files that claim version 4: trust the shift.
    const std::uint16_t shift = load16(h + header::sector_shift);
    if (shift != 9 && shift != 12) c.corrupt(fmt::format("the header gives the sector shift {}", shift));
    if (load16(h + header::mini_sector_shift) != 6)
      c.corrupt(fmt::format("the header gives the mini sector shift {}", load16(h + header::mini_sector_shift)));
    c.sector_size = 1u << shift;
    c.cutoff = load32(h + header::mini_cutoff);
    std::copy_n(h + header::clsid, c.clsid.size(), c.clsid.begin());
    if (c.file.size() < c.sector_size) c.truncated("the header sector");
    c.file_sectors = units_for(c.file.size() - c.sector_size, c.sector_size);
    return head;
  }

  // Calls `take(bytes)` with the content of `sectors` in order, reading each
  // run of consecutive sectors in pieces of up to kBulkBytes.
  template <class Take>
  static void read_sectors(const Container& c, const std::vector<std::uint32_t>& sectors, std::string_view what,
                           const Take& take) {
    std::vector<std::uint8_t> buffer;
    const std::size_t per_read = std::max<std::size_t>(1, kBulkBytes / c.sector_size);
    for (std::size_t i = 0; i < sectors.size();) {
      std::size_t j = i + 1;
      while (j < sectors.size() && j - i < per_read && sectors[j] == sectors[j - 1] + 1) ++j;
      buffer.resize((j - i) * c.sector_size);
      if (sectors[j - 1] >= c.file_sectors || c.file.read_at(c.sector_offset(sectors[i]), buffer) != buffer.size())
        c.truncated(what);
      take(std::span<const std::uint8_t>(buffer));
      i = j;
    }
  }

  static std::vector<std::uint32_t> sectors_of(const Chain& chain) {
    std::vector<std::uint32_t> out;
    out.reserve(chain.units);
    for (const Chain::Run& run : chain.runs)
      for (std::uint32_t k = 0; k < run.count; ++k) out.push_back(run.first + k);
    return out;
  }

  // Collects the FAT sectors from the header and the DIFAT chain, then reads them.
  static void load_fat(Container& c, const std::vector<std::uint8_t>& head, std::vector<bool>& used) {
    const std::uint32_t per_sector = c.sector_size / 4;
    const std::uint32_t fat_count = load32(head.data() + header::fat_sectors);
    if (fat_count == 0) c.corrupt("the header lists no FAT");
    const auto fat_what = [] { return std::string("the FAT"); };
    const auto difat_what = [] { return std::string("the DIFAT"); };
    std::vector<std::uint32_t> fat_sectors;
    for (std::uint32_t i = 0; i < std::min(fat_count, kHeaderDifatSlots); ++i) {
      const std::uint32_t s = load32(head.data() + header::difat + 4 * i);
      c.claim(s, used, fat_what);
      fat_sectors.push_back(s);
    }
    // Beyond 109 FAT sectors the list continues in DIFAT sectors, each ending
    // with the number of the next. Every sector taken is new (claim), so this
    // ends within the file's sector count.
    std::uint32_t next = load32(head.data() + header::first_difat);
    std::vector<std::uint8_t> sector(c.sector_size);
    while (fat_sectors.size() < fat_count) {
      if (next == kEndOfChain || next == kFreeSector)
        c.corrupt(fmt::format("the DIFAT lists {} of the header's {} FAT sectors", fat_sectors.size(), fat_count));
      c.claim(next, used, difat_what);
      if (next >= c.file_sectors || c.file.read_at(c.sector_offset(next), sector) != sector.size())
        c.truncated("the DIFAT");
      for (std::uint32_t i = 0; i + 1 < per_sector && fat_sectors.size() < fat_count; ++i) {
        const std::uint32_t s = load32(sector.data() + 4 * i);
        c.claim(s, used, fat_what);
        fat_sectors.push_back(s);
      }
      next = load32(sector.data() + 4 * (per_sector - 1));
    }
    c.fat = Table<std::uint32_t>(fat_sectors.size() * per_sector);
    std::size_t at = 0;
    read_sectors(c, fat_sectors, "the FAT", [&](std::span<const std::uint8_t> bytes) {
      for (std::size_t k = 0; k + 4 <= bytes.size(); k += 4) c.fat[at++] = load32(bytes.data() + k);
    });
  }

  static std::vector<std::uint32_t> directory_sectors(Container& c, const std::vector<std::uint8_t>& head,
                                                      std::vector<bool>& used) {
    const std::uint32_t first = load32(head.data() + header::first_directory);
    if (first == kEndOfChain) c.corrupt("the file has no directory");
    Chain chain;
    c.follow(first, 0, &used, &chain, [] { return std::string("the directory"); });
    return sectors_of(chain);
  }

  // Calls `take(id, bytes)` for every directory entry, in the order of the
  // directory.
  template <class Take>
  static void each_entry(const Container& c, const std::vector<std::uint32_t>& directory, const Take& take) {
    EntryId id = 0;
    read_sectors(c, directory, "the directory", [&](std::span<const std::uint8_t> bytes) {
      for (std::size_t off = 0; off + kDirEntrySize <= bytes.size(); off += kDirEntrySize, ++id)
        take(id, bytes.data() + off);
    });
  }

  // First reading: the links, stored type and name length of every entry.
  MiniStream load_links(const Container& c, const std::vector<std::uint32_t>& directory) {
    records_ = Table<Record>(directory.size() * (c.sector_size / kDirEntrySize));
    MiniStream mini;
    each_entry(c, directory, [&](EntryId id, const std::uint8_t* rec) {
      Record& r = records_[id];
      r.left() = load32(rec + dirent::left);
      r.right() = load32(rec + dirent::right);
      r.child() = load32(rec + dirent::child);
      r.extra = load16(rec + dirent::name_length);
      r.type = 0;
      r.in_order = rec[dirent::type];
      if (id == 0) {
        // The root entry's start and size describe the mini stream. In
        // 512-byte files the high half of a size is undefined: old writers
        // leave garbage there, so only the low 32 bits count.
        mini.start = load32(rec + dirent::start);
        mini.size = c.sector_size == 512 ? load32(rec + dirent::size) : load64(rec + dirent::size);
        mini.too_large = mini.size >> 32 >= kTooLarge;
      }
    });
    return mini;
  }

  // Second reading: the name, size and class id of every entry reached.
  void load_entries(Container& c, const std::vector<std::uint32_t>& directory) {
    ClsidIndex clsid_index;
    std::array<char16_t, 32> name;
    each_entry(c, directory, [&](EntryId id, const std::uint8_t* rec) {
      Record& r = records_[id];
      if (r.type == 0) return;
      // Checked when the entry was reached, but read again here.
      const std::size_t most = std::min<std::size_t>(load16(rec + dirent::name_length), 64) / 2u;
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(name.data(), rec + dirent::name, 2 * most);
      } else {
        for (std::size_t i = 0; i < most; ++i) name[i] = static_cast<char16_t>(load16(rec + dirent::name + 2 * i));
      }
      // The name ends at its first NUL, looked for four units at a time.
      std::size_t units = 0;
      for (; units + 4 <= most; units += 4) {
        std::uint64_t chunk;
        std::memcpy(&chunk, name.data() + units, sizeof chunk);
        if ((chunk - 0x0001000100010001u) & ~chunk & 0x8000800080008000u) break;
      }
      while (units < most && name[units] != 0) ++units;
      r.name = c.names.intern(std::u16string_view(name.data(), units));
      if (r.type == static_cast<std::uint8_t>(EntryType::stream)) {
        r.start = load32(rec + dirent::start);
        // As for the mini stream, only the low half counts in 512-byte files.
        const std::uint64_t size = c.sector_size == 512 ? load32(rec + dirent::size) : load64(rec + dirent::size);
        r.size_lo = static_cast<std::uint32_t>(size);
        // Sizes too large for 48 bits are refused with the streams' checks.
        r.extra = static_cast<std::uint16_t>(size >> 32 >= kTooLarge ? kTooLarge : size >> 32);
        if (std::any_of(rec + dirent::clsid, rec + dirent::clsid + 16, [](std::uint8_t b) { return b != 0; }))
          spilled_clsids_.emplace_back(id, clsid_index.intern(rec + dirent::clsid, clsids_));
        return;
      }
      const std::uint32_t clsid = clsid_index.intern(rec + dirent::clsid, clsids_);
      if (clsid < kSpilled) {
        r.extra = static_cast<std::uint16_t>(clsid);
      } else {
        r.extra = kSpilled;
        spilled_clsids_.emplace_back(id, clsid);
      }
    });
  }

  static void load_mini_fat(Container& c, const std::vector<std::uint8_t>& head, std::vector<bool>& used) {
    // Writers leave the first mini FAT sector at 0 or FREESECT when there is
    // no mini FAT; the count says whether there is one.
    if (load32(head.data() + header::mini_fat_sectors) == 0) return;
    Chain chain;
    c.follow(load32(head.data() + header::first_mini_fat), 0, &used, &chain, [] { return std::string("the mini FAT"); });
    c.minifat = Table<std::uint32_t>(chain.units * (c.sector_size / 4));
    std::size_t at = 0;
    read_sectors(c, sectors_of(chain), "the mini FAT", [&](std::span<const std::uint8_t> bytes) {
      for (std::size_t k = 0; k + 4 <= bytes.size(); k += 4) c.minifat[at++] = load32(bytes.data() + k);
    });
  }

  // Marks an entry reached: checks its name length and keeps its type.
  void reach(const Container& c, EntryId id) {
    Record& r = records_[id];
    if (r.extra > 64 || r.extra % 2 != 0)
      c.corrupt(fmt::format("directory entry {} has a name length of {} bytes", id, r.extra));
    r.type = r.in_order;
    r.in_order = 0;
  }

  // Walks each storage's sibling tree in order, from the root, and lists
  // the children of each. Every entry may be reached once: a second visit
  // means a loop or a shared subtree. Colours and balance are not trusted.
  void walk_tree(Container& c, const MiniStream& mini, std::vector<bool>& used) {
    const std::size_t count = records_.size();
    if (count == 0 || records_[0].in_order != 5) c.corrupt("the directory has no root entry");
    std::vector<bool> seen(count);
    seen[0] = true;
    // The mini stream is needed before the streams in it can be checked.
    if (mini.too_large) c.corrupt("the mini stream claims more bytes than the file can hold");
    reach(c, 0);
    c.follow(mini.start, units_for(mini.size, c.sector_size), &used, &c.mini_stream,
             [] { return std::string("the mini stream"); });

    kids_ = Table<EntryId>(count);
    std::size_t kids = 0;  // filled so far
    std::vector<EntryId> storages{0};
    std::vector<EntryId> stack;
    while (!storages.empty()) {
      const EntryId storage = storages.back();
      storages.pop_back();
      const auto begin = static_cast<std::uint32_t>(kids);
      std::uint32_t at = records_[storage].child();
      while (at != kNoEntry || !stack.empty()) {
        for (; at != kNoEntry; at = records_[at].left()) {
          if (at >= count) c.corrupt(fmt::format("a directory link points to entry {} of {}", at, count));
          if (seen[at]) c.corrupt(fmt::format("the directory tree reaches entry {} twice (a loop)", at));
          const std::uint8_t type = records_[at].in_order;
          if (type != 1 && type != 2) c.corrupt(fmt::format("a directory link points to entry {}, of type {}", at, type));
          seen[at] = true;
          stack.push_back(at);
        }
        const EntryId id = stack.back();
        stack.pop_back();
        reach(c, id);
        kids_[kids++] = id;
        if (records_[id].type == static_cast<std::uint8_t>(EntryType::storage)) storages.push_back(id);
        at = records_[id].right();
      }
      // The storage's own links were followed when its parent's children
      // were listed; its words now hold its children.
      Record& parent = records_[storage];
      parent.start = begin;
      parent.size_lo = static_cast<std::uint32_t>(kids - begin);
    }
    kids_count_ = kids;
  }

  // Checks every stream's chain, in the order the streams were reached. When
  // every stream in the mini stream lies in one run, as writers lay them
  // out, the mini FAT is not kept: the start and size say where each lies.
  void check_streams(Container& c, std::vector<bool>& used) {
    std::vector<bool> used_mini(c.minifat.size());
    bool all_in_order = true;
    for (std::size_t i = 0; i < kids_count_; ++i) {
      Record& r = records_[kids_[i]];
      if (r.type != static_cast<std::uint8_t>(EntryType::stream)) continue;
      const auto what = [&] { return c.stream_what(r.name); };
      const std::uint64_t size = r.size();
      if (size < c.cutoff) {
        const std::uint64_t needed = units_for(size, kMiniSectorSize);
        if (needed > c.minifat.size())
          c.corrupt(fmt::format("{} claims {} bytes, more than the mini stream holds", what(), size));
        OneRun run;
        c.follow_mini(r.start, needed, &used_mini, &run, what);
        r.in_order = run.holds;
        all_in_order = all_in_order && run.holds;
      } else {
        const std::uint64_t needed = units_for(size, c.sector_size);
        if (needed > c.fat.size() || r.extra == kTooLarge)
          c.corrupt(fmt::format("{} claims {} bytes, more than the file can hold", what(), size));
        c.follow(r.start, needed, &used, nullptr, what);
      }
    }
    if (all_in_order) c.minifat = Table<std::uint32_t>();
  }

  // Whether the units of a chain are consecutive.
  struct OneRun {
    std::uint32_t next = 0;
    bool holds = true;
    bool started = false;
    void add(std::uint32_t unit) {
      holds = holds && (!started || unit == next);
      started = true;
      next = unit + 1;
    }
  };

  // The mini sectors of a stream in the mini stream, into `out`.
  template <class Out, class What>
  void mini_units(const Record& r, std::uint64_t needed, Out& out, const What& what) const {
    if (r.in_order) {
      for (std::uint64_t k = 0; k < needed; ++k) out.add(static_cast<std::uint32_t>(r.start + k));
    } else {
      c_->follow_mini(r.start, needed, nullptr, &out, what);
    }
  }

  // Lookups search the children in tree order when that is name order, as
  // in every well-formed file; otherwise a sorted copy.
  void order_children(const Container& c) {
    const auto by_name = [&](EntryId a, EntryId b) {
      return c.names.rank(records_[a].name) < c.names.rank(records_[b].name);
    };
    for (EntryId id = 0; id < records_.size(); ++id) {
      Record& r = records_[id];
      if (r.type == 0 || r.type == static_cast<std::uint8_t>(EntryType::stream)) continue;
      EntryId* const first = kids_.data() + r.start;
      EntryId* const last = first + r.size_lo;
      r.in_order = std::is_sorted(first, last, by_name);
      if (!r.in_order) {
        std::vector<EntryId> sorted(first, last);
        std::stable_sort(sorted.begin(), sorted.end(), by_name);
        unsorted_.emplace(id, std::move(sorted));
      }
    }
  }

  std::shared_ptr<Container> c_;
  Table<Record> records_;
  Table<EntryId> kids_;  // the children of every storage, in tree order
  std::size_t kids_count_ = 0;
  std::unordered_map<EntryId, std::vector<EntryId>> unsorted_;
  std::vector<Clsid> clsids_;
  std::vector<std::pair<EntryId, std::uint32_t>> spilled_clsids_;  // by entry: index into clsids_
  Entry root_;
  mutable std::mutex entries_mutex_;
  mutable std::unordered_map<EntryId, std::unique_ptr<Entry>> entries_;
};

}  // namespace

std::unique_ptr<Reader> Reader::open(const fs::path& path) { return std::make_unique<ReaderImpl>(path); }

}  // namespace velmora::cfb
