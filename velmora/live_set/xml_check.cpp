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
}

void on_end(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) { pass_of(ctx).in_text = false; }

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

}  // namespace

bool check_well_formed(std::string_view xml, const std::string& what, std::uint64_t memory_budget) {
  return *check_well_formed(
      xml.data(), xml.size(), [](std::size_t) { return true; }, what, memory_budget);
}

std::optional<bool> check_well_formed(const char* data, std::size_t size, const std::function<bool(std::size_t)>& ready,
                                      const std::string& what, std::uint64_t memory_budget) {
  CheckedContent content;
  content.size = size;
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
  for (; !p.over_budget && !p.doctype && p.error_code == 0;) {
    std::string_view chunk;
    bool last = false;
    if (!content.next(fed, chunk, last)) return std::nullopt;
    fed += chunk.size();
    if (!content.size) p.spend(chunk.size());
    xmlParseChunk(ctxt.get(), chunk.data(), static_cast<int>(chunk.size()), last ? 1 : 0);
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
