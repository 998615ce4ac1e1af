// Feeds arbitrary bytes to the compound-file reader: opens them, walks every
// storage, looks each entry up by name and reads every stream whole, in
// chunks and after seeks. Any error must be one of the reader's own.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/memory_file.hpp"
#include "platform/cfb/cfb.hpp"

namespace {

using namespace velmora::cfb;

const fuzz_support::MemoryFile& input() {
  static const fuzz_support::MemoryFile file("fuzz-cfb");
  return file;
}

void check_stream(const Reader& reader, EntryId id) {
  const std::vector<std::uint8_t> whole = reader.read_stream(id);
  if (whole.size() != reader.entry(id).size) std::abort();
  auto stream = reader.open_stream(id);
  std::vector<std::uint8_t> chunk(1000);
  std::size_t at = 0;
  for (std::size_t n; (n = stream->read(chunk)) > 0; at += n)
    if (!std::equal(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n), whole.begin() + static_cast<std::ptrdiff_t>(at)))
      std::abort();
  if (at != whole.size()) std::abort();
  const std::size_t middle = whole.size() / 2 + 3;
  stream->seek(middle);
  const std::size_t n = stream->read(chunk);
  if (n != (middle >= whole.size() ? 0 : std::min(chunk.size(), whole.size() - middle))) std::abort();
  if (n && !std::equal(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n), whole.begin() + static_cast<std::ptrdiff_t>(middle)))
    std::abort();
}

void walk(const Reader& reader) {
  std::vector<EntryId> pending{reader.root().id};
  while (!pending.empty()) {
    const EntryId storage = pending.back();
    pending.pop_back();
    for (const EntryId id : reader.children(storage)) {
      const Entry& e = reader.entry(id);
      const Entry* found = reader.child(storage, e.name);
      if (!found || found->name != e.name) std::abort();
      if (e.type == EntryType::storage) {
        pending.push_back(id);
      } else if (e.type == EntryType::stream) {
        check_stream(reader, id);
      } else {
        std::abort();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  input().set(data, size);
  try {
    const auto reader = Reader::open(input().path());
    if (reader->root().type != EntryType::root) std::abort();
    walk(*reader);
  } catch (const Error&) {
    // Refused with a typed error: the expected outcome for damaged input.
  }
  return 0;
}
