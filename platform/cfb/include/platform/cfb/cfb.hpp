// Compound files ("structured storage"): a reader that hands out storages and
// streams, and a write-once writer. Nothing here knows what the streams mean.
#pragma once

#include "velmora_cfb_export.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::cfb {

// A class id in the 16-byte order in which it is stored.
using Clsid = std::array<std::uint8_t, 16>;

// Errors: each carries a sentence for the user.
class VELMORA_CFB_EXPORT Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class VELMORA_CFB_EXPORT NotCompoundFile : public Error {  // no compound-file signature or header
 public:
  using Error::Error;
};
class VELMORA_CFB_EXPORT Truncated : public Error {  // a sector or size lies past the end of the file
 public:
  using Error::Error;
};
class VELMORA_CFB_EXPORT Corrupt : public Error {  // cycles, bad links, impossible sizes
 public:
  using Error::Error;
};
class VELMORA_CFB_EXPORT InvalidRequest : public Error {  // a call refused: a bad entry name, an id of the wrong kind
 public:
  using Error::Error;
};

enum class EntryType : std::uint8_t { storage = 1, stream = 2, root = 5 };

// One directory entry: a storage (or the root) or a stream.
using EntryId = std::uint32_t;
struct VELMORA_CFB_EXPORT Entry {
  EntryId id = 0;
  std::string name;  // UTF-8
  EntryType type = EntryType::storage;
  Clsid clsid{};
  std::uint64_t size = 0;  // streams only
};

// A run of a stream's bytes where they lie in the file.
struct VELMORA_CFB_EXPORT Extent {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// Reads a stream in chunks; an essence stream of gigabytes is never loaded whole.
class VELMORA_CFB_EXPORT StreamReader {
 public:
  virtual ~StreamReader() = default;
  virtual std::uint64_t size() const = 0;
  virtual std::uint64_t tell() const = 0;
  virtual void seek(std::uint64_t offset) = 0;  // past the end: reads give 0 bytes
  // Reads up to out.size() bytes at the current position; returns the count
  // (0 at the end). Throws Truncated / Corrupt on a damaged chain.
  virtual std::size_t read(std::span<std::uint8_t> out) = 0;
  // Where the bytes from the current position to the end lie in the file, in
  // order, for a stream kept in whole sectors of the file, so that they can
  // be copied by the kernel; empty when the stream is not (the mini stream,
  // data held in memory). Checked against the file's length when the reader
  // was opened.
  virtual std::vector<Extent> extents() const { return {}; }
};

class VELMORA_CFB_EXPORT Reader {
 public:
  // Opens and checks the header, FAT, DIFAT, mini FAT, directory and every
  // stream's chain. Throws NotCompoundFile, Truncated or Corrupt for a bad
  // file, Error when it cannot be read at all.
  static std::unique_ptr<Reader> open(const std::filesystem::path& path);
  virtual ~Reader() = default;

  virtual std::uint16_t major_version() const = 0;  // 3 or 4
  virtual std::uint32_t sector_size() const = 0;    // 512 or 4096
  virtual Clsid header_clsid() const = 0;

  virtual const Entry& root() const = 0;
  virtual const Entry& entry(EntryId id) const = 0;
  // The children of a storage (or the root), in the order of the sibling tree.
  virtual std::vector<EntryId> children(EntryId storage) const = 0;
  // The child of that exact name, or nullptr.
  virtual const Entry* child(EntryId storage, std::string_view name) const = 0;

  // A whole stream; for the small streams that hold metadata.
  virtual std::vector<std::uint8_t> read_stream(EntryId stream) const = 0;
  virtual std::unique_ptr<StreamReader> open_stream(EntryId stream) const = 0;

  // The same without building an Entry, for files of a million entries: the
  // child's id, an entry's type, size and class id, and a whole stream read
  // into `out` (whose capacity is reused).
  virtual std::optional<EntryId> find_child(EntryId storage, std::string_view name) const;
  // The same by the name's UTF-16 code units, as names are stored: matched
  // unit for unit, without a conversion.
  virtual std::optional<EntryId> find_child(EntryId storage, std::u16string_view name) const;
  virtual EntryType type(EntryId id) const { return entry(id).type; }
  virtual std::uint64_t size(EntryId id) const { return entry(id).size; }
  virtual Clsid clsid(EntryId id) const { return entry(id).clsid; }
  virtual void read_stream(EntryId stream, std::vector<std::uint8_t>& out) const { out = read_stream(stream); }
};

// Writes a stream's data straight to the file, chunk by chunk. A stream
// destroyed before close() leaves the file incomplete: Writer::close() throws.
class VELMORA_CFB_EXPORT StreamWriter {
 public:
  virtual ~StreamWriter() = default;
  virtual void write(std::span<const std::uint8_t> data) = 0;
  // Ends the stream; no other stream may be written while one is open.
  virtual void close() = 0;
};

class VELMORA_CFB_EXPORT Writer {
 public:
  // Creates the file (replacing any file at `path`); major_version 4 gives
  // 4096-byte sectors, 3 gives 512-byte sectors. A writer destroyed before
  // close() has succeeded removes its incomplete file.
  static std::unique_ptr<Writer> create(const std::filesystem::path& path, const Clsid& header_clsid,
                                        std::uint16_t major_version = 4);
  virtual ~Writer() = default;

  virtual EntryId root() const = 0;
  virtual void set_clsid(EntryId storage, const Clsid& clsid) = 0;
  // Names have 1 to 31 UTF-16 code units, none of / \ : !, and differ from
  // their siblings' names ignoring case; else InvalidRequest.
  virtual EntryId add_storage(EntryId parent, std::string_view name, const Clsid& clsid) = 0;
  virtual void add_stream(EntryId parent, std::string_view name, std::span<const std::uint8_t> data) = 0;
  virtual std::unique_ptr<StreamWriter> begin_stream(EntryId parent, std::string_view name) = 0;

  // A name checked and converted once, for callers that add many entries
  // under the same few names (InvalidRequest as above). Valid for this
  // writer only.
  struct Name {
    std::uint32_t id;
  };
  virtual Name name(std::string_view text) = 0;
  virtual EntryId add_storage(EntryId parent, Name name, const Clsid& clsid) = 0;
  virtual void add_stream(EntryId parent, Name name, std::span<const std::uint8_t> data) = 0;

  // Writes FAT, DIFAT, mini stream, directory and header; the file is
  // complete when this returns. Nothing may be added afterwards. Throws Error
  // when any write failed (the file is then incomplete).
  virtual void close() = 0;
};

}  // namespace velmora::cfb
