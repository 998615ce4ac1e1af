// libxml2 as a checking pass only: its SAX parser builds nothing, so the
// check costs a scan of the content, and the tree is still pugixml's.

#include "velmora/live_set/xml_check.hpp"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "velmora/live_set/live_set.hpp"

namespace velmora::live_set_internal {

namespace {

// What pugixml spends per node and per attribute on a 64-bit system (its
// node and attribute records), used to foresee the tree's size.
constexpr std::uint64_t kNodeBytes = 64;
constexpr std::uint64_t kAttributeBytes = 40;

struct Pass {
  xmlParserCtxtPtr ctxt = nullptr;
  std::uint64_t budget = 0;
  std::uint64_t used = 0;
  bool in_text = false;  // the last event was text: more of it joins the same node
  bool over_budget = false;
  bool doctype = false;
  std::uint64_t depth = 0;  // of the element open last, the root's being 1
  bool too_deep = false;
  int error_code = 0;
  std::string error;
  int line = 0;
  int column = 0;

  void spend(std::uint64_t bytes) {
    used += bytes;
    if (used > budget && !over_budget) {
      over_budget = true;
      xmlStopParser(ctxt);
    }
  }
  void node() {
    in_text = false;
    spend(kNodeBytes);
  }
};

Pass& pass_of(void* ctx) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  return *static_cast<Pass*>(ctxt->_private);
}

void on_start(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*, int nb_namespaces, const xmlChar**,
              int nb_attributes, int, const xmlChar**) {
  Pass& p = pass_of(ctx);
  p.node();
  // Namespace declarations are attributes to pugixml.
  p.spend(kAttributeBytes * static_cast<std::uint64_t>(nb_namespaces + nb_attributes));
  if (++p.depth > MAX_LIVE_SET_DEPTH && !p.too_deep) {
    p.too_deep = true;
    xmlStopParser(p.ctxt);
  }
}

void on_end(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  Pass& p = pass_of(ctx);
  p.in_text = false;
  --p.depth;
}

void on_text(void* ctx, const xmlChar*, int) {
  Pass& p = pass_of(ctx);
  if (p.in_text) return;
  p.node();
  p.in_text = true;
}

void on_cdata(void* ctx, const xmlChar*, int) { pass_of(ctx).node(); }
void on_comment(void* ctx, const xmlChar*) { pass_of(ctx).node(); }
void on_instruction(void* ctx, const xmlChar*, const xmlChar*) { pass_of(ctx).node(); }

void ignore_message(void*, const char*, ...) {}

// Live Sets have no document type declaration. One with an internal subset
// could define entities that the tree parser would leave unexpanded, so it
// is refused before its declarations are read.
void on_doctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  Pass& p = pass_of(ctx);
  p.doctype = true;
  xmlStopParser(p.ctxt);
}

// Receives the parser context as its user data (none was given).
void on_error(void* user, xmlErrorPtr error) {
  Pass& p = pass_of(user);
  if (!error || error->level != XML_ERR_FATAL || p.error_code != 0) return;
  p.error_code = error->code;
  p.error = error->message ? error->message : "";
  p.line = error->line;
  p.column = error->int2;
}

// The encodings that pugixml decodes as libxml2 does: UTF-8 (libxml2's own,
// without a converter), UTF-16 and ISO 8859-1.
bool same_decoding(const xmlParserCtxtPtr ctxt) {
  if (!ctxt->input || !ctxt->input->buf || !ctxt->input->buf->encoder) return true;
  const char* name = ctxt->input->buf->encoder->name;
  if (!name) return false;
  for (const char* ok : {"UTF-8", "UTF-16LE", "UTF-16BE", "UTF-16", "ISO-8859-1", "LATIN1"}) {
    if (strcasecmp(name, ok) == 0) return true;
  }
  return false;
}

// libxml2's push parser (2.9) looks through the whole of a markup construct
// it has not seen the end of each time it is given more of it: a start tag,
// comment, processing instruction or CDATA section of many megabytes, given
// a chunk at a time, costs the square of its length (a clip name of 200 MiB
// took minutes). So the parser is handed each construct whole: from the
// start of one whose end has not been read yet, the content is held back
// until it has. Constructs are told apart here in the code units of the
// content (UTF-16 when its first two bytes say so, else bytes), as XML
// delimits them; the parser still judges all of it, so content that is not
// XML only moves where its pieces are cut.
class ConstructTracker {
 public:
  // Reads the next bytes of the content.
  void read(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    while (p < end && unit_bytes_ != 1) {
      // The first two bytes tell the code unit; UTF-16 is read a unit at a time.
      if (pending_ == 0) pending_at_ = read_;
      pair_[pending_++] = *p++;
      ++read_;
      if (unit_bytes_ == 0 && pending_ == 2) decide_units();
      if (unit_bytes_ == 2 && pending_ == 2) {
        unit(big_endian_ ? char32_t{pair_[0]} << 8 | pair_[1] : char32_t{pair_[1]} << 8 | pair_[0], pending_at_);
        pending_ = 0;
      }
    }
    if (p < end) read_bytes(p, end);
  }

  // Where the construct that has not ended yet starts, as an offset into the
  // content; nullopt between constructs.
  std::optional<std::uint64_t> open_from() const {
    if (state_ == State::text) return std::nullopt;
    return start_;
  }

 private:
  enum class State { text, opened, bang, bang_dash, cdata_open, tag, comment, instruction, cdata };

  void decide_units() {
    const unsigned a = pair_[0];
    const unsigned b = pair_[1];
    const bool big = (a == 0xFE && b == 0xFF) || (a == 0 && b == '<');
    const bool little = (a == 0xFF && b == 0xFE) || (a == '<' && b == 0);
    if (big || little) {
      unit_bytes_ = 2;
      big_endian_ = big;
      return;
    }
    unit_bytes_ = 1;
    pending_ = 0;
    unit(a, read_ - 2);
    unit(b, read_ - 1);
  }

  // Single-byte content: runs of text, quoted values and the bodies of
  // comments, instructions and CDATA sections are passed over at the speed
  // of memchr.
  void read_bytes(const unsigned char* p, const unsigned char* const end) {
    const std::uint64_t base = read_;
    read_ += static_cast<std::uint64_t>(end - p);
    const auto* const begin = p;
    const auto at = [&](const unsigned char* q) { return base + static_cast<std::uint64_t>(q - begin); };
    const auto pass_to = [&](const unsigned char* q, unsigned char c) {
      return static_cast<const unsigned char*>(std::memchr(q, c, static_cast<std::size_t>(end - q)));
    };
    while (p < end) {
      const unsigned char* found = nullptr;
      switch (state_) {
        case State::text:
          found = pass_to(p, '<');
          break;
        case State::tag:
          if (quote_ != 0) found = pass_to(p, static_cast<unsigned char>(quote_));
          break;
        case State::comment:
        case State::instruction:
        case State::cdata:
          found = pass_to(p, '>');
          break;
        default:
          break;
      }
      const bool passing = state_ == State::text || (state_ == State::tag && quote_ != 0) ||
                           state_ == State::comment || state_ == State::instruction || state_ == State::cdata;
      if (passing) {
        const unsigned char* stop = found ? found : end;
        // The two units before the stop, for the ends "-->", "?>" and "]]>".
        if (stop - p >= 2) {
          last_[0] = stop[-2];
          last_[1] = stop[-1];
        } else if (stop - p == 1) {
          last_[0] = last_[1];
          last_[1] = stop[-1];
        }
        p = stop;
        if (!found) break;
      }
      unit(*p, at(p));
      ++p;
    }
  }

  void unit(char32_t c, std::uint64_t at) {
    bool fresh = false;  // a construct's body begins: its opener is not part of its end
    switch (state_) {
      case State::text:
        if (c == '<') {
          state_ = State::opened;
          start_ = at;
        }
        break;
      case State::opened:
        if (c == '!') {
          state_ = State::bang;
        } else if (c == '?') {
          state_ = State::instruction;
          fresh = true;
        } else {
          in_tag(c);
        }
        break;
      case State::bang:
        if (c == '-') {
          state_ = State::bang_dash;
        } else if (c == '[') {
          state_ = State::cdata_open;
          matched_ = 0;
        } else {
          in_tag(c);
        }
        break;
      case State::bang_dash:
        if (c == '-') {
          state_ = State::comment;
          fresh = true;
        } else {
          in_tag(c);
        }
        break;
      case State::cdata_open: {
        static constexpr std::string_view kRest = "CDATA[";
        if (c == static_cast<unsigned char>(kRest[matched_])) {
          if (++matched_ == kRest.size()) {
            state_ = State::cdata;
            fresh = true;
          }
        } else {
          in_tag(c);
        }
        break;
      }
      case State::tag:
        in_tag(c);
        break;
      case State::comment:
        if (c == '>' && last_[0] == '-' && last_[1] == '-') state_ = State::text;
        break;
      case State::instruction:
        if (c == '>' && last_[1] == '?') state_ = State::text;
        break;
      case State::cdata:
        if (c == '>' && last_[0] == ']' && last_[1] == ']') state_ = State::text;
        break;
    }
    last_[0] = fresh ? 0 : last_[1];
    last_[1] = fresh ? 0 : c;
  }

  // A start or end tag, or a declaration: it ends at the first '>' outside
  // a quoted value.
  void in_tag(char32_t c) {
    if (state_ != State::tag) {
      state_ = State::tag;
      quote_ = 0;
    }
    if (quote_ != 0) {
      if (c == quote_) quote_ = 0;
    } else if (c == '"' || c == '\'') {
      quote_ = c;
    } else if (c == '>') {
      state_ = State::text;
    }
  }

  int unit_bytes_ = 0;  // 0 until the first two bytes are read
  bool big_endian_ = false;
  unsigned char pair_[2] = {0, 0};
  int pending_ = 0;  // bytes of pair_ read
  std::uint64_t pending_at_ = 0;
  std::uint64_t read_ = 0;
  State state_ = State::text;
  std::uint64_t start_ = 0;
  char32_t quote_ = 0;
  std::size_t matched_ = 0;  // of "CDATA[" after "<!["
  char32_t last_[2] = {0, 0};  // the last two units read
};

// Hands content to the parser, at most 1 GiB a call (its sizes are ints).
void parse_piece(xmlParserCtxtPtr ctxt, std::string_view piece, bool terminate) {
  constexpr std::size_t kMost = std::size_t{1} << 30;
  do {
    const std::size_t n = std::min(piece.size(), kMost);
    xmlParseChunk(ctxt, piece.data(), static_cast<int>(n), terminate && n == piece.size() ? 1 : 0);
    piece.remove_prefix(n);
  } while (!piece.empty());
}

}  // namespace

bool check_well_formed(std::string_view xml, const std::string& what, std::uint64_t memory_budget) {
  return *check_well_formed(
      xml.data(), xml.size(), [](std::size_t) { return true; }, what, memory_budget);
}

std::optional<bool> check_well_formed(const char* data, std::size_t size, const std::function<bool(std::size_t)>& ready,
                                      const std::string& what, std::uint64_t memory_budget) {
  CheckedContent content;
  content.size = size;
  content.lasting = true;
  content.next = [&](std::size_t at, std::string_view& chunk, bool& last) {
    const std::size_t n = std::min(kCheckedChunk, size - at);
    last = at + n == size;
    chunk = std::string_view(data + at, n);
    return ready(at + n);
  };
  return check_well_formed(content, what, memory_budget);
}

std::optional<bool> check_well_formed(const CheckedContent& content, const std::string& what,
                                      std::uint64_t memory_budget) {
  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = on_start;
  sax.endElementNs = on_end;
  sax.characters = on_text;
  sax.ignorableWhitespace = on_text;
  sax.cdataBlock = on_cdata;
  sax.comment = on_comment;
  sax.processingInstruction = on_instruction;
  sax.internalSubset = on_doctype;
  sax.serror = on_error;

  static const bool initialised = [] {
    xmlInitParser();
    return true;
  }();
  (void)initialised;
  // The encoding layer reports through the generic handler, which prints
  // to the error output by default; nothing of the check may reach the
  // user's terminal. The handler is per thread; the caller's is restored.
  struct SilentGenericErrors {
    xmlGenericErrorFunc saved_func = xmlGenericError;
    void* saved_context = xmlGenericErrorContext;
    SilentGenericErrors() { xmlSetGenericErrorFunc(nullptr, &ignore_message); }
    ~SilentGenericErrors() { xmlSetGenericErrorFunc(saved_context, saved_func); }
  } silent;
  Pass p;
  p.budget = memory_budget;
  // The content itself stays in memory as the tree's text: counted from the
  // start when its size is known, else as it comes.
  p.used = content.size.value_or(0);
  std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> ctxt(
      xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr), xmlFreeParserCtxt);
  if (!ctxt) throw std::bad_alloc();
  p.ctxt = ctxt.get();
  ctxt->_private = &p;
  // Lifted limits: a real set may hold a text of many megabytes (a plug-in's
  // state); memory is bounded by the budget instead. Nothing from the network.
  xmlCtxtUseOptions(ctxt.get(), XML_PARSE_HUGE | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);

  if (p.used > memory_budget) p.over_budget = true;
  std::size_t fed = 0;
  ConstructTracker constructs;
  // What has been read but not yet handed to the parser (the start of a
  // construct not yet ended): a stretch of the content itself when its
  // chunks stay where they are, else a copy.
  std::string held_copy;
  std::string_view held;
  const auto hold = [&](std::string_view more) {
    if (more.empty()) return;
    if (content.lasting) {
      held = held.empty() ? more : std::string_view(held.data(), held.size() + more.size());
    } else {
      held_copy.append(more);
      held = held_copy;
    }
  };
  const auto hand_held = [&](std::size_t n, bool terminate) {
    if (n > 0 || terminate) parse_piece(ctxt.get(), held.substr(0, n), terminate);
    if (content.lasting) {
      held.remove_prefix(n);
    } else {
      held_copy.erase(0, n);
      held = held_copy;
    }
  };
  for (; !p.over_budget && !p.doctype && !p.too_deep && p.error_code == 0;) {
    std::string_view chunk;
    bool last = false;
    if (!content.next(fed, chunk, last)) return std::nullopt;
    const std::size_t chunk_at = fed;
    fed += chunk.size();
    if (!content.size) p.spend(chunk.size());
    constructs.read(chunk);
    // Everything goes at the end; before it, all up to the construct still open.
    const std::uint64_t upto = last ? fed : constructs.open_from().value_or(fed);
    if (held.empty() && upto >= chunk_at) {
      const auto n = static_cast<std::size_t>(upto - chunk_at);
      if (n > 0 || last) parse_piece(ctxt.get(), chunk.substr(0, n), last);
      hold(chunk.substr(n));
    } else {
      const std::uint64_t held_at = chunk_at - held.size();
      hold(chunk);
      hand_held(upto > held_at ? static_cast<std::size_t>(upto - held_at) : 0, last);
    }
    if (last) break;
  }
  if (!content.size) {
    // Had the size been known from the start, the budget would have been
    // spent by the point where the check stopped if the tree so far and the
    // whole content outgrow it there: the tree only grows, so no earlier
    // point could have been the first.
    const std::optional<std::size_t> size = content.ended_size();
    if (!size) return std::nullopt;
    if (p.used + (*size - fed) > memory_budget) p.over_budget = true;
  }
  if (p.error_code == 0 && !ctxt->wellFormed) {
    p.error_code = ctxt->lastError.code;
    p.error = ctxt->lastError.message ? ctxt->lastError.message : "";
    p.line = ctxt->lastError.line;
    p.column = ctxt->lastError.int2;
  }

  // libxml2's messages may run over several lines ("...\nBytes: 0xFF ...").
  while (!p.error.empty() && (p.error.back() == '\n' || p.error.back() == ' ')) p.error.pop_back();
  for (size_t at = p.error.find('\n'); at != std::string::npos; at = p.error.find('\n', at)) p.error.replace(at, 1, "; ");
  p.error = printable(p.error);

  if (p.over_budget) {
    throw LiveSetReadError(fmt::format("{} is too large to load: its element tree would take more than {} MiB of memory.",
                                       what, memory_budget >> 20));
  }
  if (p.doctype) {
    throw LiveSetXmlError(what + " is not a Live Set: it has a document type declaration, which Live Sets never carry.");
  }
  if (p.too_deep) {
    throw LiveSetXmlError(
        fmt::format("{} is not a Live Set: its elements nest more than {} levels deep.", what, MAX_LIVE_SET_DEPTH));
  }
  if (p.error_code == XML_ERR_NO_MEMORY) throw std::bad_alloc();
  if (p.error_code == XML_ERR_DOCUMENT_EMPTY || p.error_code == XML_ERR_DOCUMENT_END ||
      p.error_code == XML_ERR_EXTRA_CONTENT) {
    return false;
  }
  if (p.error_code != 0 || !ctxt->wellFormed) {
    const std::string message = p.error.empty() ? "malformed content" : p.error;
    throw LiveSetXmlError(fmt::format("{} is not well-formed XML: {} at line {}, column {}.", what, message, p.line,
                                      p.column));
  }
  if (!same_decoding(ctxt.get())) {
    throw LiveSetXmlError(fmt::format("{} is not a Live Set: its XML is in the encoding {}, which is not read here.",
                                      what, ctxt->input->buf->encoder->name ? ctxt->input->buf->encoder->name : "?"));
  }
  return true;
}

}  // namespace velmora::live_set_internal
