// Loading and saving Live Sets: the entry points that open a set's file and
// hand it to the reading pipeline, and that write a tree as a set.

#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "platform/fs/fs.hpp"
#include "velmora/live_set/gzip_stream.hpp"
#include "velmora/live_set/internal.hpp"
#include "velmora/live_set/live_set.hpp"
#include "velmora/live_set/reading_pipeline.hpp"
#include "velmora/live_set/xml_writer.hpp"

namespace velmora {

namespace fs = std::filesystem;

using live_set_internal::content_of;
using live_set_internal::ContentBuffer;
using live_set_internal::Gunzipper;
using live_set_internal::HeldReading;

namespace {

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

std::string gunzip(std::string_view data, const std::string& what, std::uint64_t max_bytes) {
  return naming_out_of_memory(what, [&] {
    Gunzipper gz(what, max_bytes);
    live_set_internal::gunzip_memory(data, gz);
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
    return live_set_internal::parse_content(buffer, what, memory_budget, [&] { return std::string(xml); });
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
      if (live_set_internal::reading_tree_in_pieces(in, doc, framing, what)) return doc;
    }
    return live_set_internal::tree_of_whole_content(in, framing, what, tree);
  });
}

void load_als_and_read(const fs::path& path, pugi::xml_document& doc, const std::function<void()>& read) {
  const std::string what = printable_path(path);
  std::optional<HeldReading> held;
  naming_out_of_memory(what, [&] {
    const live_set_internal::TreeMemoryScope tree_memory;
    const files::InputFile in = open_set(path, what);
    if (!live_set_internal::reading_tree_in_pieces(in, doc, nullptr, what, &read, &held)) {
      doc = live_set_internal::tree_of_whole_content(in, nullptr, what, AlsTree::for_reading);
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

namespace {

// The whole file save_als writes, compressed in memory: a tree that cannot
// be written fails before any file is touched.
std::string als_file_bytes(pugi::xml_node root, const fs::path& path, const std::vector<CopiesInside>& copies) {
  live_set_internal::GzipBlocks gz(path);
  live_set_internal::put_document(root, [&](std::string_view piece) { gz.add(piece); }, copies);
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