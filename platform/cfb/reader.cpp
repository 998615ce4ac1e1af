// Compound-file reader. Every structure is checked before use: the file may be
// damaged or hostile, so each sector number is checked against the FAT and the
// file length, each chain against loops and overlaps, each directory link
// against the entry count, and each size against the chain that holds it.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/cfb/cfb.hpp"
#include "platform/cfb/format.hpp"

namespace velmora::cfb {
namespace {

using namespace internal;
namespace fs = std::filesystem;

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

  [[noreturn]] void truncated(std::string_view what) const {
    throw Truncated(fmt::format("The file '{}' is truncated: {} lies past the end of the file.", file.name(), what));
  }
  [[noreturn]] void corrupt(std::string_view detail) const {
    throw Corrupt(fmt::format("The file '{}' is damaged: {}.", file.name(), detail));
  }

  std::uint64_t sector_offset(std::uint32_t sector) const { return (std::uint64_t{sector} + 1) * sector_size; }

  // Reads whole sector `sector` (a table or directory sector).
  void read_sector(std::uint32_t sector, std::span<std::uint8_t> out, std::string_view what) const {
    if (sector >= file_sectors || file.read_at(sector_offset(sector), out) != out.size()) truncated(what);
  }

  // Checks that `sector` may be used by `what` and marks it used.
  void claim(std::uint32_t sector, std::vector<bool>& used, std::string_view what) const {
    if (sector > kMaxRegularSector) corrupt(fmt::format("{} refers to the reserved sector number {:#x}", what, sector));
    if (sector >= file_sectors) truncated(what);
    if (used[sector]) corrupt(fmt::format("sector {} of {} is used twice (a loop or an overlap in the FAT)", sector, what));
    used[sector] = true;
  }

  // Follows a FAT chain. With `needed`, takes that many sectors (the chain may
  // go on); without, takes sectors up to the end of the chain. `used` guards
  // against loops and overlaps; a chain already checked may pass nullptr.
  Chain follow(std::uint32_t first, std::optional<std::uint64_t> needed, std::vector<bool>* used,
               std::string_view what) const {
    Chain chain;
    std::uint32_t sector = first;
    while (!needed || chain.units < *needed) {
      if (sector == kEndOfChain) {
        if (needed) corrupt(fmt::format("the sector chain of {} is shorter than its size", what));
        break;
      }
      // A sector the FAT covers but the file lacks means the file was cut
      // short; one beyond the FAT is a bad link.
      if (sector < fat.size() && used) {
        claim(sector, *used, what);
      } else if (sector < fat.size()) {
        if (sector >= file_sectors) truncated(what);
      } else if (sector > kMaxRegularSector) {
        corrupt(fmt::format("{} refers to the reserved sector number {:#x}", what, sector));
      } else {
        corrupt(fmt::format("{} uses sector {}, which the FAT does not cover", what, sector));
      }
      chain.add(sector);
      sector = fat[sector];
    }
    return chain;
  }

  // Follows a mini FAT chain of `needed` mini sectors.
  Chain follow_mini(std::uint32_t first, std::uint64_t needed, std::vector<bool>* used, std::string_view what) const {
    Chain chain;
    std::uint32_t sector = first;
    const std::uint64_t mini_capacity = mini_stream.units * sector_size / kMiniSectorSize;
    while (chain.units < needed) {
      if (sector == kEndOfChain) corrupt(fmt::format("the mini sector chain of {} is shorter than its size", what));
      if (sector >= minifat.size() || sector >= mini_capacity)
        corrupt(fmt::format("{} uses mini sector {:#x}, which lies outside the mini stream", what, sector));
      if (used) {
        if ((*used)[sector])
          corrupt(fmt::format("mini sector {} of {} is used twice (a loop or an overlap in the mini FAT)", sector,
                              what));
        (*used)[sector] = true;
      }
      chain.add(sector);
      sector = minifat[sector];
    }
    return chain;
  }

  // Reads out.size() bytes at `offset` within the units of `chain`.
  void read_chain(const Chain& chain, bool mini, std::uint64_t offset, std::span<std::uint8_t> out,
                  std::string_view what) const {
    const std::uint32_t unit = mini ? kMiniSectorSize : sector_size;
    while (!out.empty()) {
      const std::uint64_t index = offset / unit;
      if (index >= chain.units) mini ? corrupt(fmt::format("{} runs past the end of its chain", what)) : truncated(what);
      const auto [first, run] = chain.locate(index);
      const std::uint64_t within = offset % unit;
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), run * unit - within));
      if (mini) {
        read_chain(mini_stream, false, std::uint64_t{first} * kMiniSectorSize + within, out.first(n), what);
      } else if (file.read_at(sector_offset(first) + within, out.first(n)) != n) {
        truncated(what);
      }
      out = out.subspan(n);
      offset += n;
    }
  }
};

struct Node {
  Entry entry;
  bool in_tree = false;
  std::uint32_t start = 0;
  std::vector<EntryId> children;  // storages: in the order of the sibling tree
  std::vector<EntryId> by_name;   // storages: sorted by name, for lookups
};

class StreamReaderImpl final : public StreamReader {
 public:
  StreamReaderImpl(std::shared_ptr<const Container> container, Chain chain, bool mini, std::uint64_t size,
                   std::string what)
      : c_(std::move(container)), chain_(std::move(chain)), mini_(mini), size_(size), what_(std::move(what)) {}

  std::uint64_t size() const override { return size_; }
  std::uint64_t tell() const override { return pos_; }
  void seek(std::uint64_t offset) override { pos_ = offset; }
  std::size_t read(std::span<std::uint8_t> out) override {
    if (pos_ >= size_) return 0;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - pos_));
    c_->read_chain(chain_, mini_, pos_, out.first(n), what_);
    pos_ += n;
    return n;
  }

 private:
  std::shared_ptr<const Container> c_;
  Chain chain_;
  bool mini_;
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
  std::string what_;
};

class ReaderImpl final : public Reader {
 public:
  explicit ReaderImpl(const fs::path& path) : c_(std::make_shared<Container>(path)) {
    Container& c = *c_;
    std::vector<std::uint8_t> head = read_header(c);
    std::vector<bool> used(c.file_sectors);
    load_fat(c, head, used);
    std::vector<std::uint8_t> directory = load_directory(c, head, used);
    load_mini_fat(c, head, used);
    build_tree(c, directory, used);
  }

  std::uint16_t major_version() const override { return c_->major; }
  std::uint32_t sector_size() const override { return c_->sector_size; }
  Clsid header_clsid() const override { return c_->clsid; }
  const Entry& root() const override { return nodes_[0].entry; }
  const Entry& entry(EntryId id) const override { return node(id).entry; }
  std::vector<EntryId> children(EntryId storage) const override { return node(storage).children; }

  const Entry* child(EntryId storage, std::string_view name) const override {
    const Node& parent = node(storage);
    const auto it = std::lower_bound(parent.by_name.begin(), parent.by_name.end(), name,
                                     [&](EntryId id, std::string_view n) { return nodes_[id].entry.name < n; });
    if (it == parent.by_name.end() || nodes_[*it].entry.name != name) return nullptr;
    return &nodes_[*it].entry;
  }

  std::vector<std::uint8_t> read_stream(EntryId stream) const override {
    auto reader = open_stream(stream);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(reader->size()));
    reader->read(data);
    return data;
  }

  std::unique_ptr<StreamReader> open_stream(EntryId stream) const override {
    const Node& n = node(stream);
    if (n.entry.type != EntryType::stream)
      throw std::invalid_argument(fmt::format("'{}' is not a stream.", n.entry.name));
    const std::string what = fmt::format("the stream '{}'", n.entry.name);
    const bool mini = n.entry.size < c_->cutoff;
    Chain chain = mini ? c_->follow_mini(n.start, units_for(n.entry.size, kMiniSectorSize), nullptr, what)
                       : c_->follow(n.start, units_for(n.entry.size, c_->sector_size), nullptr, what);
    return std::make_unique<StreamReaderImpl>(c_, std::move(chain), mini, n.entry.size, what);
  }

 private:
  const Node& node(EntryId id) const {
    if (id >= nodes_.size() || !nodes_[id].in_tree)
      throw std::out_of_range(fmt::format("No directory entry {} in '{}'.", id, c_->file.name()));
    return nodes_[id];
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

  // Collects the FAT sectors from the header and the DIFAT chain, then reads them.
  static void load_fat(Container& c, const std::vector<std::uint8_t>& head, std::vector<bool>& used) {
    const std::uint32_t per_sector = c.sector_size / 4;
    const std::uint32_t fat_count = load32(head.data() + header::fat_sectors);
    if (fat_count == 0) c.corrupt("the header lists no FAT");
    std::vector<std::uint32_t> fat_sectors;
    for (std::uint32_t i = 0; i < std::min(fat_count, kHeaderDifatSlots); ++i) {
      const std::uint32_t s = load32(head.data() + header::difat + 4 * i);
      c.claim(s, used, "the FAT");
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
      c.claim(next, used, "the DIFAT");
      c.read_sector(next, sector, "the DIFAT");
      for (std::uint32_t i = 0; i + 1 < per_sector && fat_sectors.size() < fat_count; ++i) {
        const std::uint32_t s = load32(sector.data() + 4 * i);
        c.claim(s, used, "the FAT");
        fat_sectors.push_back(s);
      }
      next = load32(sector.data() + 4 * (per_sector - 1));
    }
    c.fat.resize(fat_sectors.size() * per_sector);
    for (std::size_t i = 0; i < fat_sectors.size(); ++i) {
      c.read_sector(fat_sectors[i], sector, "the FAT");
      for (std::uint32_t k = 0; k < per_sector; ++k) c.fat[i * per_sector + k] = load32(sector.data() + 4 * k);
    }
  }

  static std::vector<std::uint8_t> load_directory(Container& c, const std::vector<std::uint8_t>& head,
                                                  std::vector<bool>& used) {
    const std::uint32_t first = load32(head.data() + header::first_directory);
    if (first == kEndOfChain) c.corrupt("the file has no directory");
    const Chain chain = c.follow(first, std::nullopt, &used, "the directory");
    std::vector<std::uint8_t> directory(chain.units * c.sector_size);
    c.read_chain(chain, false, 0, directory, "the directory");
    return directory;
  }

  static void load_mini_fat(Container& c, const std::vector<std::uint8_t>& head, std::vector<bool>& used) {
    // Writers leave the first mini FAT sector at 0 or FREESECT when there is
    // no mini FAT; the count says whether there is one.
    if (load32(head.data() + header::mini_fat_sectors) == 0) return;
    const Chain chain = c.follow(load32(head.data() + header::first_mini_fat), std::nullopt, &used, "the mini FAT");
    std::vector<std::uint8_t> bytes(chain.units * c.sector_size);
    c.read_chain(chain, false, 0, bytes, "the mini FAT");
    c.minifat.resize(bytes.size() / 4);
    for (std::size_t i = 0; i < c.minifat.size(); ++i) c.minifat[i] = load32(bytes.data() + 4 * i);
  }

  // Reads the entries reachable from the root by walking each storage's
  // sibling tree in order. Every entry may be reached once: a second visit
  // means a loop or a shared subtree. Colours and balance are not trusted.
  void build_tree(Container& c, const std::vector<std::uint8_t>& directory, std::vector<bool>& used) {
    const std::size_t count = directory.size() / kDirEntrySize;
    const auto record = [&](std::size_t id) { return directory.data() + id * kDirEntrySize; };
    if (count == 0 || record(0)[dirent::type] != 5) c.corrupt("the directory has no root entry");
    nodes_.resize(count);
    std::vector<bool> seen(count);
    seen[0] = true;
    read_entry(c, 0, record(0));

    // The root entry's start and size describe the mini stream, which is
    // needed before the streams in it can be checked.
    const std::uint64_t mini_size = std::exchange(nodes_[0].entry.size, 0);
    c.mini_stream = c.follow(nodes_[0].start, units_for(mini_size, c.sector_size), &used, "the mini stream");
    std::vector<bool> used_mini(c.minifat.size());

    std::vector<EntryId> storages{0};
    std::vector<EntryId> stack;
    while (!storages.empty()) {
      const EntryId storage = storages.back();
      storages.pop_back();
      std::uint32_t at = load32(record(storage) + dirent::child);
      while (at != kNoEntry || !stack.empty()) {
        for (; at != kNoEntry; at = load32(record(at) + dirent::left)) {
          if (at >= count)
            c.corrupt(fmt::format("a directory link points to entry {} of {}", at, count));
          if (seen[at]) c.corrupt(fmt::format("the directory tree reaches entry {} twice (a loop)", at));
          const std::uint8_t type = record(at)[dirent::type];
          if (type != 1 && type != 2)
            c.corrupt(fmt::format("a directory link points to entry {}, of type {}", at, type));
          seen[at] = true;
          stack.push_back(at);
        }
        const EntryId id = stack.back();
        stack.pop_back();
        read_entry(c, id, record(id));
        nodes_[storage].children.push_back(id);
        if (nodes_[id].entry.type == EntryType::storage) {
          storages.push_back(id);
        } else {
          check_stream(c, nodes_[id], used, used_mini);
        }
        at = load32(record(id) + dirent::right);
      }
      Node& parent = nodes_[storage];
      parent.by_name = parent.children;
      std::stable_sort(parent.by_name.begin(), parent.by_name.end(),
                       [&](EntryId a, EntryId b) { return nodes_[a].entry.name < nodes_[b].entry.name; });
    }
  }

  void read_entry(const Container& c, EntryId id, const std::uint8_t* rec) {
    const std::uint16_t name_bytes = load16(rec + dirent::name_length);
    if (name_bytes > 64 || name_bytes % 2 != 0)
      c.corrupt(fmt::format("directory entry {} has a name length of {} bytes", id, name_bytes));
    std::u16string name;
    for (std::size_t i = 0; i < name_bytes / 2u; ++i) {
      const auto unit = static_cast<char16_t>(load16(rec + dirent::name + 2 * i));
      if (unit == 0) break;
      name += unit;
    }
    Node& n = nodes_[id];
    n.in_tree = true;
    n.entry.id = id;
    n.entry.name = utf16_to_utf8(name);
    n.entry.type = static_cast<EntryType>(rec[dirent::type]);
    std::copy_n(rec + dirent::clsid, n.entry.clsid.size(), n.entry.clsid.begin());
    n.start = load32(rec + dirent::start);
    if (n.entry.type != EntryType::storage) {
      // In 512-byte files the high half of the size is undefined: old writers
      // leave garbage there, so only the low 32 bits count.
      n.entry.size = c.sector_size == 512 ? load32(rec + dirent::size) : load64(rec + dirent::size);
    }
  }

  static void check_stream(const Container& c, const Node& n, std::vector<bool>& used, std::vector<bool>& used_mini) {
    const std::string what = fmt::format("the stream '{}'", n.entry.name);
    if (n.entry.size < c.cutoff) {
      const std::uint64_t needed = units_for(n.entry.size, kMiniSectorSize);
      if (needed > c.minifat.size())
        c.corrupt(fmt::format("{} claims {} bytes, more than the mini stream holds", what, n.entry.size));
      c.follow_mini(n.start, needed, &used_mini, what);
    } else {
      const std::uint64_t needed = units_for(n.entry.size, c.sector_size);
      if (needed > c.fat.size())
        c.corrupt(fmt::format("{} claims {} bytes, more than the file can hold", what, n.entry.size));
      c.follow(n.start, needed, &used, what);
    }
  }

  std::shared_ptr<Container> c_;
  std::vector<Node> nodes_;
};

}  // namespace

std::unique_ptr<Reader> Reader::open(const fs::path& path) { return std::make_unique<ReaderImpl>(path); }

}  // namespace velmora::cfb
