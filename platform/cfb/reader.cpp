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
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/cfb/cfb.hpp"
#include "platform/cfb/format.hpp"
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
constexpr std::size_t kBulkBytes = std::size_t{1} << 20;
// The cache of small reads: direct-mapped blocks of the file.
constexpr std::size_t kBlockBytes = std::size_t{64} << 10;
constexpr std::size_t kBlocks = 16;

class File {
 public:
  explicit File(const fs::path& path) : name_(path.filename().string()) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw Error(fmt::format("Could not open '{}': {}.", path.string(), std::strerror(errno)));
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
      const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
      ::close(fd_);
      throw Error(fmt::format("Could not open '{}': {}.", path.string(), std::strerror(err)));
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
  }
  ~File() { ::close(fd_); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  const std::string& name() const { return name_; }
  std::uint64_t size() const { return size_; }

  // Reads up to out.size() bytes at `offset`; fewer only at the end of the file.
  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw Error(fmt::format("Could not read '{}': {}.", name_, std::strerror(errno)));
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

 private:
  std::string name_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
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
    if (slots_.size() < 2 * (starts_.size() + 1)) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash(name) & mask;; at = (at + 1) & mask) {
      if (slots_[at] == 0) {
        const auto id = static_cast<std::uint32_t>(starts_.size());
        starts_.push_back(static_cast<std::uint32_t>(text_.size()));
        lengths_.push_back(static_cast<std::uint8_t>(name.size()));
        text_.insert(text_.end(), name.begin(), name.end());
        slots_[at] = id + 1;
        return id;
      }
      if (same(slots_[at] - 1, name)) return slots_[at] - 1;
    }
  }
  // The id of a name already interned.
  std::optional<std::uint32_t> find(std::u16string_view name) const {
    if (slots_.empty()) return std::nullopt;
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
};

// One directory entry as kept: 20 bytes.
struct Record {
  std::uint32_t name = 0;
  std::uint32_t start = 0;    // streams: first sector; storages: first child in the children list
  std::uint32_t size_lo = 0;  // streams: size; storages: the number of children
  std::uint16_t size_hi = 0;  // sizes are checked against the FAT, so 48 bits hold them
  std::uint8_t type = 0;      // 0 while not reached from the root
  std::uint8_t sorted = 0;    // storages: children in tree order are in name order
  std::uint32_t clsid = 0;    // index into the class ids

  std::uint64_t size() const { return (std::uint64_t{size_hi} << 32) | size_lo; }
};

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
  std::vector<std::uint32_t> fat;
  std::vector<std::uint32_t> minifat;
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
  explicit ReaderImpl(const fs::path& path) : c_(std::make_shared<Container>(path)) {
    Container& c = *c_;
    std::vector<std::uint8_t> head = read_header(c);
    std::vector<bool> used(c.file_sectors);
    load_fat(c, head, used);
    Links links = load_directory(c, head, used);
    c.names.rank_all();
    load_mini_fat(c, head, used);
    build_tree(c, links, used);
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
    return {kids_.begin() + r.start, kids_.begin() + r.start + r.size_lo};
  }

  const Entry* child(EntryId storage, std::string_view name) const override {
    const std::optional<EntryId> id = find_child(storage, name);
    return id ? &entry(*id) : nullptr;
  }

  std::optional<EntryId> find_child(EntryId storage, std::string_view name) const override {
    const Record& r = record(storage);
    if (r.type == static_cast<std::uint8_t>(EntryType::stream) || r.size_lo == 0) return std::nullopt;
    // Names are at most 31 UTF-16 units: a longer or invalid name is no
    // entry's, and none needs more than this buffer.
    std::array<char16_t, kMaxNameUnits + 1> buffer;
    std::size_t units = 0;
    if (!to_utf16(name, buffer, units)) return std::nullopt;
    return find_child_in(storage, r, std::u16string_view(buffer.data(), units));
  }

  std::optional<EntryId> find_child(EntryId storage, std::u16string_view name) const override {
    const Record& r = record(storage);
    if (r.type == static_cast<std::uint8_t>(EntryType::stream) || r.size_lo == 0) return std::nullopt;
    return find_child_in(storage, r, name);
  }

  std::optional<EntryId> find_child_in(EntryId storage, const Record& r, std::u16string_view name) const {
    // A name no entry has is not interned.
    const std::optional<std::uint32_t> wanted = c_->names.find(name);
    if (!wanted) return std::nullopt;
    const std::uint32_t rank = c_->names.rank(*wanted);
    const EntryId* begin = kids_.data() + r.start;
    const EntryId* end = begin + r.size_lo;
    if (!r.sorted) {
      const auto& sorted = unsorted_.at(storage);
      begin = sorted.data();
      end = begin + sorted.size();
    }
    const EntryId* at = std::lower_bound(begin, end, rank, [&](EntryId id, std::uint32_t wanted_rank) {
      return c_->names.rank(records_[id].name) < wanted_rank;
    });
    // Names that differ only in case sort together; the match is exact.
    for (; at != end && c_->names.rank(records_[*at].name) == rank; ++at)
      if (records_[*at].name == *wanted) return *at;
    return std::nullopt;
  }

  EntryType type(EntryId id) const override { return static_cast<EntryType>(record(id).type); }
  std::uint64_t size(EntryId id) const override {
    const Record& r = record(id);
    return r.type == static_cast<std::uint8_t>(EntryType::stream) ? r.size() : 0;
  }
  Clsid clsid(EntryId id) const override { return clsids_[record(id).clsid]; }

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
    if (mini && needed <= kSmallChain) {
      // Metadata streams: a few mini sectors, followed without building a chain.
      SmallChain units;
      c_->follow_mini(r.start, needed, nullptr, &units, what);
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
      c_->follow_mini(r.start, units_for(size, kMiniSectorSize), nullptr, &chain, what);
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
      c_->follow_mini(r.start, units_for(size, kMiniSectorSize), nullptr, &chain, what);
    } else {
      c_->follow(r.start, units_for(size, c_->sector_size), nullptr, &chain, what);
    }
    return std::make_unique<StreamReaderImpl>(c_, std::move(chain), mini, size, r.name);
  }

 private:
  // The links of every directory entry, needed only while the tree is built.
  struct Link {
    std::uint32_t left, right, child;
    std::uint16_t name_bytes;  // as stored, checked when the entry is reached
  };
  // Left uninitialised: every one is written before it is read.
  using Links = std::unique_ptr<Link[]>;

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

  Entry make_entry(EntryId id) const {
    const Record& r = records_[id];
    Entry e;
    e.id = id;
    e.name = utf16_to_utf8(c_->names[r.name]);
    e.type = static_cast<EntryType>(r.type);
    e.clsid = clsids_[r.clsid];
    e.size = r.type == static_cast<std::uint8_t>(EntryType::stream) ? r.size() : 0;
    return e;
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
    c.fat.resize(fat_sectors.size() * per_sector);
    std::size_t at = 0;
    read_sectors(c, fat_sectors, "the FAT", [&](std::span<const std::uint8_t> bytes) {
      for (std::size_t k = 0; k + 4 <= bytes.size(); k += 4) c.fat[at++] = load32(bytes.data() + k);
    });
  }

  // Reads every directory entry into its record and its links.
  Links load_directory(Container& c, const std::vector<std::uint8_t>& head, std::vector<bool>& used) {
    const std::uint32_t first = load32(head.data() + header::first_directory);
    if (first == kEndOfChain) c.corrupt("the file has no directory");
    Chain chain;
    c.follow(first, 0, &used, &chain, [] { return std::string("the directory"); });
    const std::size_t count = chain.units * (c.sector_size / kDirEntrySize);
    Links links(new Link[count]);
    records_.reserve(count);
    ClsidIndex clsid_index;
    std::size_t id = 0;
    std::array<char16_t, 32> name;
    read_sectors(c, sectors_of(chain), "the directory", [&](std::span<const std::uint8_t> bytes) {
      for (std::size_t off = 0; off + kDirEntrySize <= bytes.size(); off += kDirEntrySize, ++id) {
        const std::uint8_t* rec = bytes.data() + off;
        const std::uint16_t name_bytes = load16(rec + dirent::name_length);
        links[id] = {load32(rec + dirent::left), load32(rec + dirent::right), load32(rec + dirent::child), name_bytes};
        Record& r = records_.emplace_back();
        r.type = 0;
        r.sorted = rec[dirent::type];  // the stored type until the entry is reached
        const std::size_t most = std::min<std::size_t>(name_bytes, 64) / 2u;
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
        r.start = load32(rec + dirent::start);
        // In 512-byte files the high half of the size is undefined: old writers
        // leave garbage there, so only the low 32 bits count.
        const std::uint64_t size = c.sector_size == 512 ? load32(rec + dirent::size) : load64(rec + dirent::size);
        r.size_lo = static_cast<std::uint32_t>(size);
        // Sizes too large for 48 bits are refused when the entry is reached.
        r.size_hi = static_cast<std::uint16_t>(size >> 32 > 0xFFFF ? 0xFFFF : size >> 32);
        r.clsid = clsid_index.intern(rec + dirent::clsid, clsids_);
      }
    });
    return links;
  }

  static void load_mini_fat(Container& c, const std::vector<std::uint8_t>& head, std::vector<bool>& used) {
    // Writers leave the first mini FAT sector at 0 or FREESECT when there is
    // no mini FAT; the count says whether there is one.
    if (load32(head.data() + header::mini_fat_sectors) == 0) return;
    Chain chain;
    c.follow(load32(head.data() + header::first_mini_fat), 0, &used, &chain, [] { return std::string("the mini FAT"); });
    c.minifat.reserve(chain.units * (c.sector_size / 4));
    read_sectors(c, sectors_of(chain), "the mini FAT", [&](std::span<const std::uint8_t> bytes) {
      for (std::size_t k = 0; k + 4 <= bytes.size(); k += 4) c.minifat.push_back(load32(bytes.data() + k));
    });
  }

  // Marks an entry reached: checks its name length and keeps its type.
  void reach(const Container& c, EntryId id, std::uint16_t name_bytes) {
    if (name_bytes > 64 || name_bytes % 2 != 0)
      c.corrupt(fmt::format("directory entry {} has a name length of {} bytes", id, name_bytes));
    Record& r = records_[id];
    r.type = r.sorted;
    r.sorted = 0;
    if (r.type != static_cast<std::uint8_t>(EntryType::stream)) {
      r.size_lo = 0;
      r.size_hi = 0;
    }
  }

  // Walks each storage's sibling tree in order, from the root. Every entry
  // may be reached once: a second visit means a loop or a shared subtree.
  // Colours and balance are not trusted.
  void build_tree(Container& c, const Links& links, std::vector<bool>& used) {
    const std::size_t count = records_.size();
    if (count == 0 || records_[0].sorted != 5) c.corrupt("the directory has no root entry");
    std::vector<bool> seen(count);
    seen[0] = true;
    // The root entry's start and size describe the mini stream, which is
    // needed before the streams in it can be checked.
    const std::uint64_t mini_size = c.sector_size == 512 ? records_[0].size_lo : records_[0].size();
    if (records_[0].size_hi == 0xFFFF) c.corrupt("the mini stream claims more bytes than the file can hold");
    reach(c, 0, links[0].name_bytes);
    c.follow(records_[0].start, units_for(mini_size, c.sector_size), &used, &c.mini_stream,
             [] { return std::string("the mini stream"); });
    records_[0].start = 0;
    std::vector<bool> used_mini(c.minifat.size());

    kids_.reserve(count);
    std::vector<EntryId> storages{0};
    std::vector<EntryId> stack;
    while (!storages.empty()) {
      const EntryId storage = storages.back();
      storages.pop_back();
      const auto begin = static_cast<std::uint32_t>(kids_.size());
      std::uint32_t at = links[storage].child;
      while (at != kNoEntry || !stack.empty()) {
        for (; at != kNoEntry; at = links[at].left) {
          if (at >= count) c.corrupt(fmt::format("a directory link points to entry {} of {}", at, count));
          if (seen[at]) c.corrupt(fmt::format("the directory tree reaches entry {} twice (a loop)", at));
          const std::uint8_t type = records_[at].sorted;
          if (type != 1 && type != 2) c.corrupt(fmt::format("a directory link points to entry {}, of type {}", at, type));
          seen[at] = true;
          stack.push_back(at);
        }
        const EntryId id = stack.back();
        stack.pop_back();
        reach(c, id, links[id].name_bytes);
        kids_.push_back(id);
        if (records_[id].type == static_cast<std::uint8_t>(EntryType::storage)) {
          storages.push_back(id);
        } else {
          check_stream(c, id, used, used_mini);
        }
        at = links[id].right;
      }
      Record& parent = records_[storage];
      parent.start = begin;
      parent.size_lo = static_cast<std::uint32_t>(kids_.size() - begin);
      // Lookups search the children in tree order when that is name order,
      // as in every well-formed file; otherwise a sorted copy.
      const auto first = kids_.begin() + begin;
      const auto by_name = [&](EntryId a, EntryId b) {
        return c.names.rank(records_[a].name) < c.names.rank(records_[b].name);
      };
      parent.sorted = std::is_sorted(first, kids_.end(), by_name);
      if (!parent.sorted) {
        std::vector<EntryId> sorted(first, kids_.end());
        std::stable_sort(sorted.begin(), sorted.end(), by_name);
        unsorted_.emplace(storage, std::move(sorted));
      }
    }
    kids_.shrink_to_fit();
  }

  void check_stream(const Container& c, EntryId id, std::vector<bool>& used, std::vector<bool>& used_mini) {
    const Record& r = records_[id];
    const auto what = [&] { return c.stream_what(r.name); };
    const std::uint64_t size = r.size();
    if (size < c.cutoff) {
      const std::uint64_t needed = units_for(size, kMiniSectorSize);
      if (needed > c.minifat.size())
        c.corrupt(fmt::format("{} claims {} bytes, more than the mini stream holds", what(), size));
      c.follow_mini(r.start, needed, &used_mini, static_cast<Chain*>(nullptr), what);
    } else {
      const std::uint64_t needed = units_for(size, c.sector_size);
      if (needed > c.fat.size() || r.size_hi == 0xFFFF)
        c.corrupt(fmt::format("{} claims {} bytes, more than the file can hold", what(), size));
      c.follow(r.start, needed, &used, nullptr, what);
    }
  }

  std::shared_ptr<Container> c_;
  std::vector<Record> records_;
  std::vector<EntryId> kids_;  // the children of every storage, in tree order
  std::unordered_map<EntryId, std::vector<EntryId>> unsorted_;
  std::vector<Clsid> clsids_;
  Entry root_;
  mutable std::mutex entries_mutex_;
  mutable std::unordered_map<EntryId, std::unique_ptr<Entry>> entries_;
};

}  // namespace

std::unique_ptr<Reader> Reader::open(const fs::path& path) { return std::make_unique<ReaderImpl>(path); }

}  // namespace velmora::cfb
