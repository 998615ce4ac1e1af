// Live Set files: gzip framing, XML parsing and the byte-exact serialiser.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <random>

#include <fmt/format.h>

#include "velmora/live_set/live_set.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

std::string file_label(const fs::path& path) { return path.string(); }

// ---------------------------------------------------------------------------
// Gunzip. Python's and gzip(1)'s readers accept several concatenated members
// and zero padding after the last one; Live Sets are a single member, but a
// set recompressed by hand may not be.

class Gunzipper {
 public:
  Gunzipper(std::string what, std::uint64_t max_bytes) : what_(std::move(what)), max_bytes_(max_bytes) {
    std::memset(&zs_, 0, sizeof zs_);
    if (inflateInit2(&zs_, 16 + MAX_WBITS) != Z_OK) throw Error("Out of memory while unpacking a Live Set.");
  }
  ~Gunzipper() { inflateEnd(&zs_); }
  Gunzipper(const Gunzipper&) = delete;
  Gunzipper& operator=(const Gunzipper&) = delete;

  // Feeds the next piece of compressed data.
  void feed(const unsigned char* data, size_t size) {
    while (size > 0) {
      if (state_ == State::between_members) {
        // Zero padding after a member is ignored; anything else must start a
        // new member.
        while (size > 0 && *data == 0) {
          ++data;
          --size;
        }
        if (size == 0) return;
        magic_seen_ = 0;
        inflateReset(&zs_);
        state_ = State::in_member;
      }
      fed_ = true;
      // zlib words a wrong signature as a damaged header; a file that does
      // not start like gzip at all is simply not a Live Set.
      for (size_t i = 0; magic_seen_ + i < 2 && i < size; ++i) {
        static constexpr unsigned char magic[2] = {0x1f, 0x8b};
        if (data[i] != magic[magic_seen_ + i]) {
          if (members_ == 0) throw LiveSetNotGzipError(what_ + " is not a Live Set: it is not a gzipped file.");
          throw LiveSetDamagedError(what_ + " is damaged: data after its compressed content are not gzip data.");
        }
      }
      const size_t piece = std::min<size_t>(size, UINT_MAX);
      zs_.next_in = const_cast<unsigned char*>(data);  // zlib's interface is not const-correct
      zs_.avail_in = static_cast<uInt>(piece);
      while (zs_.avail_in > 0 && state_ == State::in_member) {
        if (out_.size() - used_ < 65536) grow();
        zs_.next_out = reinterpret_cast<unsigned char*>(out_.data()) + used_;
        const size_t room = std::min<size_t>(out_.size() - used_, UINT_MAX);
        zs_.avail_out = static_cast<uInt>(room);
        const uInt in_before = zs_.avail_in;
        const int rc = inflate(&zs_, Z_NO_FLUSH);
        used_ += room - zs_.avail_out;
        const bool progress = in_before != zs_.avail_in || room != zs_.avail_out;
        if (used_ > max_bytes_) {
          throw LiveSetReadError(fmt::format("{} unpacks to more than {} MiB; sets this large are not read.", what_,
                                             max_bytes_ >> 20));
        }
        if (rc == Z_STREAM_END) {
          state_ = State::between_members;
          ++members_;
        } else if (rc == Z_DATA_ERROR) {
          throw LiveSetDamagedError(what_ + " is damaged: its compressed data are invalid (" +
                                    (zs_.msg ? zs_.msg : "data error") + ").");
        } else if (rc == Z_MEM_ERROR) {
          throw Error("Out of memory while unpacking " + what_ + ".");
        } else if ((rc != Z_OK && rc != Z_BUF_ERROR) || !progress) {
          throw LiveSetDamagedError(what_ + " could not be unpacked (zlib error " + std::to_string(rc) + ").");
        }
      }
      const size_t consumed = piece - zs_.avail_in;
      magic_seen_ = std::min<size_t>(2, magic_seen_ + consumed);
      data += consumed;
      size -= consumed;
    }
  }

  // Ends the input and returns the decompressed bytes.
  std::string finish() {
    // An empty file holds no member at all: empty content, as gzip(1) and
    // Python read it; the XML reader then reports it.
    if (state_ == State::in_member && fed_) {
      throw LiveSetTruncatedError(what_ +
                                  " is incomplete: the compressed file ended before the end-of-stream marker was "
                                  "reached.");
    }
    out_.resize(used_);
    return std::move(out_);
  }

  // A first guess of the unpacked size, to spare most regrowing.
  void reserve(size_t bytes) { out_.resize(std::min<size_t>(bytes, size_t{256} << 20)); }

 private:
  enum class State { in_member, between_members };

  void grow() {
    // Double up to the size bound; beyond it the bound check throws.
    const size_t doubled = std::max<size_t>(out_.size() * 2, 1 << 20);
    const size_t cap = max_bytes_ + 65536 + 1;
    out_.resize(std::max<size_t>(out_.size() + 65536, std::min(doubled, cap)));
  }

  std::string what_;
  std::uint64_t max_bytes_;
  z_stream zs_;
  State state_ = State::in_member;
  size_t magic_seen_ = 0;
  int members_ = 0;
  bool fed_ = false;
  std::string out_;
  size_t used_ = 0;
};

std::string errno_text(int err) { return std::strerror(err); }

// Reads a file in pieces into the decompressor, so a huge file is refused
// by the size bound instead of being read into memory first.
std::string gunzip_file(const fs::path& path) {
  const std::string what = file_label(path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw LiveSetReadError(what + " cannot be opened: " + errno_text(errno) + ".");
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    throw LiveSetReadError(what + " cannot be opened: it is a folder.");
  }
  Gunzipper gz(what, MAX_LIVE_SET_BYTES);
  if (st.st_size > 0) gz.reserve(static_cast<size_t>(st.st_size) * 8);
  std::vector<unsigned char> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw LiveSetReadError(what + " cannot be read: " + errno_text(errno) + ".");
    }
    if (n == 0) break;
    gz.feed(buf.data(), static_cast<size_t>(n));
  }
  return gz.finish();
}

// ---------------------------------------------------------------------------
// Serialiser. pugixml's own printer leaves '>' unescaped in attributes and
// writes "<C/>"; Live and the sets it writes use "<C />" and escape '>'
// everywhere, and the validator insists on the declaration line.

void append_attr_escaped(std::string& out, const char* s) {
  const char* run = s;
  for (const char* p = s; *p; ++p) {
    const char* rep = nullptr;
    switch (*p) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '"': rep = "&quot;"; break;
      case '\n': rep = "&#10;"; break;
      case '\r': rep = "&#13;"; break;
      case '\t': rep = "&#09;"; break;
      default: continue;
    }
    out.append(run, static_cast<size_t>(p - run));
    out += rep;
    run = p + 1;
  }
  out.append(run);
}

void append_text_escaped(std::string& out, const char* s) {
  const char* run = s;
  for (const char* p = s; *p; ++p) {
    const char* rep = nullptr;
    switch (*p) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      default: continue;
    }
    out.append(run, static_cast<size_t>(p - run));
    out += rep;
    run = p + 1;
  }
  out.append(run);
}

bool is_text(pugi::xml_node n) { return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata; }

// An element is written in full when it has children or non-empty text;
// otherwise as one empty-element tag.
bool has_content(pugi::xml_node el) {
  for (pugi::xml_node c = el.first_child(); c; c = c.next_sibling()) {
    if (!is_text(c) || *c.value() != '\0') return true;
  }
  return false;
}

void check_name(const char* name) {
  if (*name == '\0') throw Error("The Live Set cannot be saved: it holds an element or attribute without a name.");
}

void open_element(std::string& out, pugi::xml_node el) {
  check_name(el.name());
  out += '<';
  out += el.name();
  for (pugi::xml_attribute a = el.first_attribute(); a; a = a.next_attribute()) {
    check_name(a.name());
    out += ' ';
    out += a.name();
    out += "=\"";
    append_attr_escaped(out, a.value());
    out += '"';
  }
}

// Writes one node that is not an element (text, comment, instruction).
void write_leaf(std::string& out, pugi::xml_node n) {
  switch (n.type()) {
    case pugi::node_pcdata:
    case pugi::node_cdata:
      append_text_escaped(out, n.value());
      break;
    case pugi::node_comment:
      out += "<!--";
      out += n.value();
      out += "-->";
      break;
    case pugi::node_pi:
      out += "<?";
      out += n.name();
      if (*n.value()) {
        out += ' ';
        out += n.value();
      }
      out += "?>";
      break;
    default:
      break;  // declarations and doctypes belong to no element
  }
}

void write_tree(std::string& out, pugi::xml_node root) {
  pugi::xml_node n = root;
  for (;;) {
    // Enter n.
    bool descended = false;
    if (n.type() == pugi::node_element) {
      open_element(out, n);
      if (has_content(n)) {
        out += '>';
        if (n.first_child()) {
          n = n.first_child();
          descended = true;
        } else {
          out += "</";
          out += n.name();
          out += '>';
        }
      } else {
        out += " />";
      }
    } else {
      write_leaf(out, n);
    }
    if (descended) continue;
    // Leave n and its finished ancestors.
    while (n != root && !n.next_sibling()) {
      n = n.parent();
      out += "</";
      out += n.name();
      out += '>';
    }
    if (n == root) return;
    n = n.next_sibling();
  }
}

// Rejects what XML 1.0 cannot carry, before any file is touched: bytes that
// are not UTF-8, and control characters other than tab, line feed and
// carriage return (a clip name taken from another program may hold them;
// written raw they would make a set that neither Live nor we can open).
void check_xml_text(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
        throw Error(fmt::format(
            "The Live Set cannot be saved: a name or value in it holds the control character U+{:04X}, which XML "
            "cannot carry.",
            c));
      }
      ++p;
      continue;
    }
    int len = 0;
    std::uint32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07u;
    } else {
      throw Error("The Live Set cannot be saved: a name or value in it is not UTF-8 text.");
    }
    if (end - p < len) throw Error("The Live Set cannot be saved: a name or value in it is not UTF-8 text.");
    for (int i = 1; i < len; ++i) {
      if ((p[i] & 0xC0) != 0x80) throw Error("The Live Set cannot be saved: a name or value in it is not UTF-8 text.");
      cp = (cp << 6) | (p[i] & 0x3Fu);
    }
    const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      throw Error("The Live Set cannot be saved: a name or value in it is not UTF-8 text.");
    }
    if (cp == 0xFFFE || cp == 0xFFFF) {
      throw Error(fmt::format(
          "The Live Set cannot be saved: a name or value in it holds the character U+{:04X}, which XML cannot carry.",
          cp));
    }
    p += len;
  }
}

// ---------------------------------------------------------------------------
// Gzip writer: one member, deflate level 9, header with the base name and
// the time of writing (as gzip(1) and Python's gzip module fill them).

void put_le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFFu);
}

// The header's file name is ISO 8859-1 by the gzip format; a name that does
// not fit is left out rather than written wrongly.
std::optional<std::string> latin1_name(const fs::path& path) {
  std::string name = path.filename().string();
  if (name.size() >= 3 && name.compare(name.size() - 3, 3, ".gz") == 0) name.resize(name.size() - 3);
  std::string out;
  for (size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < name.size() &&
               (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80) {
      out += static_cast<char>(((c & 0x03u) << 6) | (static_cast<unsigned char>(name[i + 1]) & 0x3Fu));
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::string gzip_member(std::string_view body, const fs::path& name_from) {
  std::string out;
  const auto name = latin1_name(name_from);
  const auto now = std::time(nullptr);
  // The header holds 32 bits of time; 0 means "no time" when it does not fit.
  const std::uint32_t mtime =
      now > 0 && static_cast<std::uint64_t>(now) <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(now) : 0;
  out += '\x1f';
  out += '\x8b';
  out += '\x08';                           // deflate
  out += name ? '\x08' : '\x00';           // FNAME
  put_le32(out, mtime);
  out += '\x02';                           // maximum compression
  out += '\xff';                           // operating system unknown
  if (name) {
    out += *name;
    out += '\0';
  }

  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw Error("Out of memory while compressing the Live Set.");
  }
  struct Ender {
    z_stream* zs;
    ~Ender() { deflateEnd(zs); }
  } ender{&zs};
  const size_t header = out.size();
  out.resize(header + deflateBound(&zs, body.size()) + 8);
  zs.next_in = reinterpret_cast<unsigned char*>(const_cast<char*>(body.data()));
  zs.next_out = reinterpret_cast<unsigned char*>(out.data()) + header;
  size_t left_in = body.size();
  size_t left_out = out.size() - header;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    const auto in_piece = static_cast<uInt>(std::min<size_t>(left_in, UINT_MAX));
    const auto out_piece = static_cast<uInt>(std::min<size_t>(left_out, UINT_MAX));
    zs.avail_in = in_piece;
    zs.avail_out = out_piece;
    rc = deflate(&zs, in_piece == left_in ? Z_FINISH : Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) throw Error("The Live Set could not be compressed.");
    left_in -= in_piece - zs.avail_in;
    left_out -= out_piece - zs.avail_out;
  }
  out.resize(out.size() - left_out);

  uLong crc = crc32(0L, Z_NULL, 0);
  for (size_t off = 0; off < body.size();) {
    const auto piece = static_cast<uInt>(std::min<size_t>(body.size() - off, UINT_MAX));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(body.data() + off), piece);
    off += piece;
  }
  put_le32(out, static_cast<std::uint32_t>(crc));
  put_le32(out, static_cast<std::uint32_t>(body.size() & 0xFFFFFFFFu));
  return out;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string temp_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}() ^
                                          static_cast<std::uint64_t>(
                                              std::chrono::steady_clock::now().time_since_epoch().count())};
  return fmt::format("{:012x}", rng() & 0xFFFFFFFFFFFFull);
}

// Writes `data` to a new file beside `target` and renames it over `target`:
// readers see the old set or the new one, never half of one, and a failure
// (disk full, no permission) leaves the old set as it was.
void replace_file(const fs::path& target, std::string_view data) {
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string what = "The Live Set " + target.string() + " cannot be written";
  struct stat old{};
  const bool had_old = ::stat(target.c_str(), &old) == 0;
  if (had_old && S_ISDIR(old.st_mode)) throw Error(what + ": it is a folder.");

  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    // Short and hidden: a set whose name is near the length limit must not
    // make the temporary name too long.
    temp = dir / (".velmora-" + temp_suffix() + ".tmp");
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) throw Error(what + ": " + errno_text(errno) + ".");
  }
  if (fd < 0) throw Error(what + ": no free temporary name beside it.");

  int err = 0;
  if (!write_all(fd, data)) err = errno;
  // A replaced set keeps its permissions, as it would when rewritten in place.
  if (!err && had_old && ::fchmod(fd, old.st_mode & 07777) != 0) err = errno;
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(temp.c_str());
    throw Error(what + ": " + errno_text(err) + ".");
  }
  // The rename itself reaches the disk with the folder's next sync; ask for
  // it now so that the set is there after a power cut. Failure is harmless.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

// ---------------------------------------------------------------------------

std::string gunzip(std::string_view data, const std::string& what, std::uint64_t max_bytes) {
  Gunzipper gz(what, max_bytes);
  gz.reserve(data.size() * 8);
  gz.feed(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return gz.finish();
}

std::string read_als_bytes(const fs::path& path) { return gunzip_file(path); }

pugi::xml_document parse_als_xml(std::string_view xml, const std::string& what) {
  if (xml.empty()) throw LiveSetXmlError(what + " is empty: no element found.");
  pugi::xml_document doc;
  // parse_fragment keeps text outside the root, so that junk there and a
  // second root can be refused below (pugixml otherwise drops the one and
  // accepts the other).
  const unsigned options = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_fragment;
  const pugi::xml_parse_result result = doc.load_buffer(xml.data(), xml.size(), options, pugi::encoding_auto);
  const auto where = [&](std::ptrdiff_t offset) {
    const auto upto = xml.substr(0, std::min(static_cast<size_t>(std::max<std::ptrdiff_t>(offset, 0)), xml.size()));
    const size_t line = 1 + static_cast<size_t>(std::count(upto.begin(), upto.end(), '\n'));
    const size_t nl = upto.rfind('\n');
    const size_t column = 1 + (nl == std::string_view::npos ? upto.size() : upto.size() - nl - 1);
    return fmt::format("line {}, column {}", line, column);
  };
  if (!result) {
    throw LiveSetXmlError(fmt::format("{} is not well-formed XML: {} at {}.", what, result.description(),
                                      where(result.offset)));
  }
  int roots = 0;
  std::vector<pugi::xml_node> outside;
  for (pugi::xml_node c = doc.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) {
      if (++roots > 1) {
        throw LiveSetXmlError(what + " is not well-formed XML: it has more than one root element (" +
                              doc.first_child().name() + " and " + c.name() + ").");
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
  // Whitespace around the root is not part of the tree; saving adds the
  // final line feed itself.
  for (pugi::xml_node c : outside) doc.remove_child(c);
  return doc;
}

pugi::xml_document load_als(const fs::path& path) { return parse_als_xml(gunzip_file(path), file_label(path)); }

std::string serialize_als(pugi::xml_node root) {
  if (root.type() == pugi::node_document) root = root.find_child([](pugi::xml_node c) { return c.type() == pugi::node_element; });
  if (root.type() != pugi::node_element) throw Error("The Live Set cannot be saved: it has no root element.");
  std::string out(ALS_DECLARATION);
  write_tree(out, root);
  // The root's tail: text that a caller placed after the root element.
  if (root.parent().type() == pugi::node_document) {
    for (pugi::xml_node t = root.next_sibling(); t && is_text(t); t = t.next_sibling()) write_leaf(out, t);
  }
  if (out.back() != '\n') out += '\n';
  check_xml_text(out);
  return out;
}

void save_als(pugi::xml_node root, const fs::path& path) {
  const std::string body = serialize_als(root);
  // Write through a symbolic link, as an in-place rewrite would, instead of
  // replacing the link by a file.
  std::error_code ec;
  const fs::path target = fs::is_symlink(path, ec) ? fs::weakly_canonical(path, ec) : path;
  replace_file(ec ? path : target, gzip_member(body, path));
}

}  // namespace velmora
