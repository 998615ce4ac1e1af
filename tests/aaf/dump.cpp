/*
 * Renders an opened aaf::File as text lines laid out like the independent reader's dump, so that
 * the corpus tests can compare the two line by line. Renderer::run walks the header and its
 * identifications, the nine dictionary definition sets, the metadictionary counts, then each mob
 * with its descriptor and slots, and last the essence data, appending each line indented two
 * spaces per depth. Segments are rendered recursively, one branch per class. Values pass through
 * render and py_repr so that text and lists print Python-style. shown_kind adds each
 * data-definition name it shows to the shared kind_checks list, which the media-kind test clears
 * before rendering and reads afterwards.
 */
#include "dump.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace velmora::aaf_test {

namespace {

using aaf::Object;
using aaf::Value;

// Two lowercase hex digits per byte, and `b` holds two digits plus the terminator; {0x0a, 0xff}
// becomes "0aff".
std::string hex(const std::uint8_t* data, std::size_t n) {
  std::string out;
  char b[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", data[i]);
    out += b;
  }
  return out;
}

std::string timestamp(const aaf::TimeStamp& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  std::string out = text;
  // The fraction is printed only when nonzero, scaled by 10000 into six digits: 5 becomes
  // ".050000".
  if (t.fraction) {
    std::snprintf(text, sizeof text, ".%06d", t.fraction * 10000);
    out += text;
  }
  return out;
}

// Values as the dumps print them: top-level rationals as n/d, inside
// records as AAFRational(n, d); enumeration elements by name.
std::string render(const Value& v, bool nested = false) {
  // An empty value prints as "None".
  if (v.empty()) return "None";
  if (const auto* b = v.get_if<bool>()) return *b ? "True" : "False";
  if (const auto* i = v.get_if<std::int64_t>()) return std::to_string(*i);
  if (const auto* r = v.get_if<aaf::StoredRational>()) {
    // Rational 24000/1001 prints "24000/1001" at top level and "AAFRational(24000, 1001)" inside a
    // list or record.
    return nested ? "AAFRational(" + std::to_string(r->num) + ", " + std::to_string(r->den) + ")"
                  : std::to_string(r->num) + "/" + std::to_string(r->den);
  }
  if (const auto* s = v.get_if<std::string>()) return py_repr(*s);
  // AUIDs and enumeration names are quoted only when nested, and a MobId is never quoted.
  if (const auto* a = v.get_if<aaf::Auid>()) return nested ? py_repr(a->str()) : a->str();
  if (const auto* m = v.get_if<aaf::MobId>()) return m->str();
  if (const auto* t = v.get_if<aaf::TimeStamp>()) return timestamp(*t);
  if (const auto* e = v.get_if<aaf::Enumerated>()) return nested ? py_repr(e->name) : e->name;
  if (const auto* bytes = v.get_if<aaf::Bytes>()) {
    std::string out = "[";
    for (std::size_t i = 0; i < bytes->size(); ++i) out += (i ? ", " : "") + std::to_string((*bytes)[i]);
    return out + "]";
  }
  if (const auto* list = v.get_if<Value::List>()) {
    std::string out = "[";
    // List elements and record fields are rendered with nested set.
    for (std::size_t i = 0; i < list->size(); ++i) out += (i ? ", " : "") + render((*list)[i], true);
    return out + "]";
  }
  if (const auto* record = v.get_if<Value::Record>()) {
    std::string out = "{";
    for (std::size_t i = 0; i < record->size(); ++i)
      out += (i ? ", " : "") + py_repr((*record)[i].name) + ": " + render((*record)[i].value, true);
    return out + "}";
  }
  // Any value kind not handled above prints as "?".
  return "?";
}

// The opt_ helpers print "None" when the property has no value.
std::string opt_int(const Object& o, std::string_view name) {
  const auto v = o.get<std::int64_t>(name);
  return v ? std::to_string(*v) : "None";
}

std::string opt_text(const Object& o, std::string_view name) {
  const auto v = o.get<std::string>(name);
  return v ? py_repr(*v) : "None";
}

std::string opt_value(const Object& o, std::string_view name) {
  const auto v = o.value(name);
  return v ? render(*v) : "None";
}

// A data definition's stored name without the "DataDef_" prefix.
std::string shown_kind(const Object& component) {
  const Object dd = component.object("DataDefinition");
  // A missing definition shows "None", while a definition without a Name shows an empty string.
  std::string name = dd ? dd.get<std::string>("Name").value_or("") : "None";
  // Removes the eight characters of "DataDef_": "DataDef_Sound" becomes "Sound".
  if (name.starts_with("DataDef_")) name.erase(0, 8);
  // Every call records a pair, including the calls from dictionary(); the list keeps growing over
  // renders until someone clears it.
  kind_checks().push_back({name, component.media_kind().value_or("None")});
  return name;
}

std::string definition_name(const Object& def) { return def ? def.get<std::string>("Name").value_or("") : ""; }

// Each tagged value shows as Name[type]=value, the entries separated by spaces, and an empty list
// gives an empty string.
std::string tagged_values(const aaf::File& file, const Object& owner, std::string_view list) {
  std::string out;
  for (const Object& tv : owner.objects(list)) {
    if (!out.empty()) out += " ";
    const auto type = tv.value_type("Value");
    out += tv.get<std::string>("Name").value_or("") + "[" + (type ? file.type_name(*type) : "") +
           "]=" + opt_value(tv, "Value");
  }
  return out;
}

// Collects the lines of one file's dump into `out` while it walks the file.
struct Renderer {
  const aaf::File& file;
  std::vector<std::string> out;

  void line(int depth, const std::string& text) { out.push_back(std::string(2 * depth, ' ') + text); }

  std::string parameter_name(const Object& p) {
    const auto id = p.get<aaf::Auid>("Definition");
    if (!id) return "";
    return definition_name(file.find_definition(aaf::DefinitionKind::parameter, *id));
  }

  void parameter(const Object& p, int depth) {
    // The head is the parameter definition's name plus its AUID, and the default Auid's string is
    // used when Definition is absent.
    const std::string head = parameter_name(p) + " " + p.get<aaf::Auid>("Definition").value_or(aaf::Auid{}).str();
    if (p.class_name() == "ConstantValue") {
      const auto type = p.value_type("Value");
      line(depth, "ConstantValue " + head + " = " + opt_value(p, "Value") + " type=" + (type ? file.type_name(*type) : ""));
    } else if (p.class_name() == "VaryingValue") {
      const auto points = p.objects("PointList");
      line(depth, "VaryingValue " + head + " interp=" + definition_name(p.object("Interpolation")) +
                      " points=" + std::to_string(points.size()));
      for (const Object& cp : points) {
        std::string text = "CP t=" + opt_value(cp, "Time") + " v=" + opt_value(cp, "Value") + " hint=" +
                           (cp.has("EditHint") ? cp.get<std::string>("EditHint").value_or("") : "None");
        if (cp.has("ControlPointPointProperties"))
          text += " pointprops=" + std::to_string(cp.objects("ControlPointPointProperties").size());
        line(depth + 1, text);
      }
    } else {
      line(depth, p.class_name() + " " + head);
    }
  }

  // Every class starts from the same prefix of class, kind and length; each branch appends its own
  // fields, writes one line and recurses into children one level deeper.
  void segment(const Object& s, int depth) {
    const std::string cls = s.class_name();
    std::string text = cls + " kind=" + shown_kind(s) + " len=" + opt_int(s, "Length");
    if (cls == "SourceClip") {
      text += " start=" + opt_int(s, "StartTime") + " -> ";
      const auto id = s.get<aaf::MobId>("SourceID");
      const std::string slot = opt_int(s, "SourceMobSlotID");
      // An absent or zero SourceID prints "(null)", a mob found in the file prints its class and
      // name, and an id with no mob prints "(missing)".
      if (!id || id->is_zero()) {
        text += "(null) slot " + slot + " ";
      } else if (const Object mob = s.mob(*id)) {
        text += mob.class_name() + " \"" + mob.get<std::string>("Name").value_or("") + "\" slot " + slot + " ";
      } else {
        text += id->str() + " (missing) slot " + slot + " ";
      }
      std::string fades;
      // Only the fade properties that are present are listed, separated by spaces.
      for (const char* f : {"FadeInLength", "FadeInType", "FadeOutLength", "FadeOutType"})
        if (s.has(f)) fades += std::string(fades.empty() ? "" : " ") + f + "=" + opt_value(s, f);
      line(depth, text + fades);
      return;
    }
    if (cls == "Sequence") {
      const auto components = s.objects("Components");
      line(depth, text + " components=" + std::to_string(components.size()));
      for (const Object& c : components) segment(c, depth + 1);
      return;
    }
    if (cls == "Transition") {
      line(depth, text + " cutpoint=" + opt_int(s, "CutPoint"));
      if (const Object og = s.object("OperationGroup")) segment(og, depth + 1);
      return;
    }
    if (cls == "OperationGroup") {
      const auto inputs = s.objects("InputSegments");
      const auto params = s.objects("Parameters");
      line(depth, text + " op=\"" + definition_name(s.object("Operation")) + "\" " +
                      s.get<aaf::Auid>("Operation").value_or(aaf::Auid{}).str() + " inputs=" +
                      std::to_string(inputs.size()) + " params=" + std::to_string(params.size()) +
                      " bypass=" + opt_int(s, "BypassOverride"));
      for (const Object& p : params) parameter(p, depth + 1);
      for (const Object& i : inputs) segment(i, depth + 1);
      return;
    }
    if (cls == "Timecode") {
      line(depth, text + " start=" + opt_int(s, "Start") + " fps=" + opt_int(s, "FPS") + " drop=" + opt_value(s, "Drop"));
      return;
    }
    if (cls == "DescriptiveMarker" || cls == "CommentMarker") {
      std::vector<std::int64_t> described = s.get<std::vector<std::int64_t>>("DescribedSlots").value_or(
          std::vector<std::int64_t>{});
      // Sorted, so the stored order does not matter: {3, 1} prints "[1, 3]".
      std::sort(described.begin(), described.end());
      std::string list = "[";
      for (std::size_t i = 0; i < described.size(); ++i) list += (i ? ", " : "") + std::to_string(described[i]);
      list += "]";
      std::string tags = tagged_values(file, s, "CommentMarkerAttributeList");
      const std::string comments = tagged_values(file, s, "UserComments");
      // The UserComments entries follow the attribute-list entries on the same line.
      if (!comments.empty()) tags += (tags.empty() ? "" : " ") + comments;
      line(depth, text + " pos=" + opt_int(s, "Position") + " comment=" + opt_text(s, "Comment") + " described=" +
                      list + " " + tags);
      return;
    }
    if (cls == "Selector") {
      line(depth, text);
      if (const Object selected = s.object("Selected")) segment(selected, depth + 1);
      const auto alternates = s.objects("Alternates");
      // The "alternate:" line appears only when there are alternates, which are printed one level
      // below it.
      if (!alternates.empty()) {
        line(depth + 1, "alternate:");
        for (const Object& a : alternates) segment(a, depth + 2);
      }
      return;
    }
    if (cls == "EssenceGroup") {
      const auto choices = s.objects("Choices");
      line(depth, text + " choices=" + std::to_string(choices.size()));
      for (const Object& c : choices) segment(c, depth + 1);
      return;
    }
    if (cls == "NestedScope") {
      const auto slots = s.objects("Slots");
      line(depth, text + " slots=" + std::to_string(slots.size()));
      for (const Object& c : slots) segment(c, depth + 1);
      return;
    }
    if (cls == "ScopeReference") {
      line(depth, text + " scope=" + opt_int(s, "RelativeScope") + " slot=" + opt_int(s, "RelativeSlot"));
      return;
    }
    if (cls == "Pulldown") {
      line(depth, text + " kind=" + opt_value(s, "PulldownKind") + " dir=" + opt_value(s, "PulldownDirection"));
      if (const Object input = s.object("InputSegment")) segment(input, depth + 1);
      return;
    }
    // Any other class prints only the common prefix.
    line(depth, text);
  }

  // A property with no value is tried as an object reference and shows the definition's name.
  // Bytes show their count and up to 16 bytes in hex, so 20 bytes print as "<20 bytes " followed
  // by 32 hex digits and ">". An AUID is tried as a definition reference, then as an enumeration
  // element's name, each attempt ignoring aaf::Error, and otherwise prints as the AUID.
  std::string descriptor_value(const Object& d, const std::string& name) {
    const auto v = d.value(name);
    if (!v) {
      const Object target = d.object(name);
      return target ? definition_name(target) : "None";
    }
    if (const auto* bytes = v->get_if<aaf::Bytes>())
      return "<" + std::to_string(bytes->size()) + " bytes " + hex(bytes->data(), std::min<std::size_t>(16, bytes->size())) + ">";
    if (const auto* a = v->get_if<aaf::Auid>()) {
      // Weak references to definitions show the definition's name.
      Object target;
      try {
        target = d.object(name);  // a weak reference to a definition
      } catch (const aaf::Error&) {
      }
      if (target) return definition_name(target);
      try {
        const auto named = d.get<std::string>(name);  // an extendible enumeration's element
        if (named && !named->empty()) return *named;
      } catch (const aaf::Error&) {
      }
      return a->str();
    }
    return render(*v);
  }

  void mob(const Object& m) {
    line(0, "MOB " + m.class_name() + " \"" + m.get<std::string>("Name").value_or("") + "\" " +
                m.get<aaf::MobId>("MobID").value_or(aaf::MobId{}).str() + " usage=" +
                (m.has("UsageCode") ? m.get<std::string>("UsageCode").value_or("") : "None"));
    for (const char* list : {"UserComments", "Attributes"}) {
      const std::string tags = tagged_values(file, m, list);
      if (!tags.empty()) line(1, std::string(list) + ": " + tags);
    }
    if (const Object d = m.object("EssenceDescription")) {
      std::string text = "descriptor: " + d.class_name();
      for (const std::string& name : d.property_names()) {
        // Locators and subdescriptors are left out of the property list because each gets its own
        // line below.
        if (name == "Locator" || name == "SubDescriptors") continue;
        text += " " + name + "=" + descriptor_value(d, name);
      }
      line(1, text);
      for (const Object& l : d.objects("Locator")) {
        // The independent reader shows an empty stored URL as None.
        const std::string url = l.get<std::string>("URLString").value_or("");
        line(2, "locator: " + l.class_name() + " " + (url.empty() ? "None" : py_repr(url)));
      }
      for (const Object& sd : d.objects("SubDescriptors")) line(2, "subdescriptor: " + sd.class_name());
    }
    for (const Object& slot : m.objects("Slots")) {
      line(1, "SLOT " + slot.class_name() + " id=" + opt_int(slot, "SlotID") + " name=" + opt_text(slot, "SlotName") +
                  " rate=" + opt_value(slot, "EditRate") + " origin=" + opt_int(slot, "Origin") +
                  " phys=" + opt_int(slot, "PhysicalTrackNumber"));
      if (const Object seg = slot.object("Segment")) segment(seg, 2);
    }
  }

  // Prints the nine definition sets in a fixed order, each as a count line followed by its
  // definitions sorted by name, with stable_sort keeping the stored order among equal names. Only
  // operation, parameter and interpolation definitions get a line each; the other sets show just
  // their count.
  void dictionary() {
    const Object dict = file.dictionary();
    struct Set {
      const char* name;
      aaf::DefinitionKind kind;
    };
    for (const Set& set : {Set{"DataDefinitions", aaf::DefinitionKind::data},
                           Set{"ContainerDefinitions", aaf::DefinitionKind::container},
                           Set{"CodecDefinitions", aaf::DefinitionKind::codec},
                           Set{"OperationDefinitions", aaf::DefinitionKind::operation},
                           Set{"ParameterDefinitions", aaf::DefinitionKind::parameter},
                           Set{"InterpolationDefinitions", aaf::DefinitionKind::interpolation},
                           Set{"TaggedValueDefinitions", aaf::DefinitionKind::tagged_value},
                           Set{"KLVDataDefinitions", aaf::DefinitionKind::klv_data},
                           Set{"PluginDefinitions", aaf::DefinitionKind::plugin}}) {
      auto defs = dict.objects(set.name);
      line(0, "DICT " + std::string(set.name) + ": " + std::to_string(defs.size()));
      std::stable_sort(defs.begin(), defs.end(),
                       [](const Object& a, const Object& b) { return definition_name(a) < definition_name(b); });
      for (const Object& d : defs) {
        std::string head = "\"";
        head += definition_name(d);
        head += "\" ";
        head += d.get<aaf::Auid>("Identification").value_or(aaf::Auid{}).str();
        if (set.kind == aaf::DefinitionKind::operation) {
          std::string params = "[";
          bool first = true;
          for (const Object& p : d.objects("ParametersDefined")) {
            params += (first ? "" : ", ") + py_repr(definition_name(p));
            first = false;
          }
          params += "]";
          line(1, head + " inputs=" + opt_int(d, "NumberInputs") + " kind=" + shown_kind(d) + " params=" + params);
        } else if (set.kind == aaf::DefinitionKind::parameter) {
          const auto type = d.get<aaf::Auid>("Type");
          line(1, head + " type=" + (type ? file.type_name(*type) : "None"));
        } else if (set.kind == aaf::DefinitionKind::interpolation) {
          line(1, head + " ");
        }
      }
    }
  }

  void run() {
    const Object h = file.header();
    const auto order = h.get<std::int64_t>("ByteOrder");
    char byte_order[16];
    // A missing ByteOrder prints as 0, and only the low 16 bits are shown as four hex digits:
    // 0x1234 prints "0x1234".
    std::snprintf(byte_order, sizeof byte_order, "0x%04x", static_cast<unsigned>(order.value_or(0) & 0xFFFF));
    line(0, "HEADER Version=" + opt_value(h, "Version") + " ObjectModelVersion=" + opt_int(h, "ObjectModelVersion") +
                " ByteOrder=" + byte_order + " OP=" + opt_value(h, "OperationalPattern") +
                " LastModified=" + opt_value(h, "LastModified"));
    for (const Object& id : h.objects("IdentificationList"))
      line(1, "Identification: company=" + opt_text(id, "CompanyName") + " product=" + opt_text(id, "ProductName") +
                  " version=" + opt_value(id, "ProductVersion") + " versionstr=" + opt_text(id, "ProductVersionString") +
                  " platform=" + opt_text(id, "Platform") + " toolkit=" + opt_value(id, "ToolkitVersion") +
                  " date=" + opt_value(id, "Date"));
    dictionary();
    const Object md = file.meta_dictionary();
    line(0, "METADICT ClassDefinitions=" + std::to_string(md.objects("ClassDefinitions").size()) +
                " TypeDefinitions=" + std::to_string(md.objects("TypeDefinitions").size()));
    const auto mobs = file.mobs();
    line(0, "MOBS " + std::to_string(mobs.size()));
    for (const Object& m : mobs) mob(m);
    const auto essences = file.essence_data();
    line(0, "ESSENCEDATA " + std::to_string(essences.size()));
    for (const Object& e : essences) {
      const auto id = e.get<aaf::MobId>("MobID").value_or(aaf::MobId{});
      const auto stream = e.stream("Data");
      std::uint8_t first[12];
      // Reads up to 12 leading bytes; without a stream nothing is read, and both the size and the
      // hex text come out empty or zero.
      const std::size_t n = stream ? stream->read(first) : 0;
      // The mob with the essence's id names the line, and "None" is printed when no such mob
      // exists.
      const Object m = file.mob(id);
      line(1, "essence mob=" + id.str() + " size=" + std::to_string(stream ? stream->size() : 0) +
                  " first=" + hex(first, n) + " (" +
                  (m ? m.class_name() + " \"" + m.get<std::string>("Name").value_or("") + "\"" : "None") + ")");
    }
  }
};

}  // namespace

std::vector<KindCheck>& kind_checks() {
  // One list for the whole process, shared by every render_dump call and never cleared here.
  static std::vector<KindCheck> checks;
  return checks;
}

std::string py_repr(const std::string& text) {
  // Single quotes are used unless the text has a single quote and no double quote. So it's prints
  // as "it's", while text with both kinds of quote uses single quotes and escapes the single one.
  const bool single = text.find('\'') == std::string::npos || text.find('"') != std::string::npos;
  const char quote = single ? '\'' : '"';
  std::string out(1, quote);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '\\') {
      out += "\\\\";
    } else if (ch == quote) {
      out += '\\';
      out += ch;
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (ch == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    } else {
      out += ch;
    }
  }
  out += quote;
  return out;
}

std::vector<std::string> render_dump(const aaf::File& file) {
  // Starts with no lines; run() fills `out`, which is returned.
  Renderer r{file, {}};
  r.run();
  return r.out;
}

}  // namespace velmora::aaf_test
