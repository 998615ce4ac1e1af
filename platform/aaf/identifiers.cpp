// Auid, MobId, TimeStamp and Value basics.
#include <cstdio>
#include <ctime>
#include <random>

#include "platform/aaf/aaf.hpp"

namespace velmora::aaf {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `count` bytes of hex digits from text at pos, skipping the given separator.
bool read_hex(std::string_view text, std::size_t& pos, std::uint8_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (pos + 2 > text.size()) return false;
    const int hi = hex_digit(text[pos]);
    const int lo = hex_digit(text[pos + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    pos += 2;
  }
  return true;
}

std::mt19937_64& random_engine() {
  thread_local std::mt19937_64 engine = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  return engine;
}

}  // namespace

Auid Auid::parse(std::string_view text) {
  // Text order: the first three groups are numbers; stored little-endian.
  std::array<std::uint8_t, 16> raw{};
  std::size_t pos = 0;
  const std::size_t groups[] = {4, 2, 2, 2, 6};
  std::size_t at = 0;
  bool ok = text.size() == 36;
  for (std::size_t g = 0; ok && g < 5; ++g) {
    if (g > 0) {
      ok = text[pos] == '-';
      ++pos;
    }
    ok = ok && read_hex(text, pos, raw.data() + at, groups[g]);
    at += groups[g];
  }
  if (!ok) throw Error("\"" + std::string(text) + "\" is not an AUID in the form xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx.");
  Auid a;
  a.bytes = {raw[3], raw[2], raw[1], raw[0], raw[5], raw[4], raw[7], raw[6],
             raw[8], raw[9], raw[10], raw[11], raw[12], raw[13], raw[14], raw[15]};
  return a;
}

Auid Auid::generate() {
  Auid a;
  std::uniform_int_distribution<unsigned> byte(0, 255);
  for (auto& b : a.bytes) b = static_cast<std::uint8_t>(byte(random_engine()));
  a.bytes[7] = static_cast<std::uint8_t>((a.bytes[7] & 0x0F) | 0x40);  // version 4 (Data3 high nibble)
  a.bytes[8] = static_cast<std::uint8_t>((a.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return a;
}

std::string Auid::str() const {
  const auto& b = bytes;
  char text[40];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[3], b[2],
                b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

bool Auid::is_nil() const {
  for (const auto b : bytes)
    if (b) return false;
  return true;
}

MobId MobId::generate() {
  // SMPTE UMID: universal label, length 0x13, instance 0, then the material
  // number, here a random AUID.
  static constexpr std::uint8_t kLabel[12] = {0x06, 0x0a, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x01, 0x01, 0x0f, 0x20};
  MobId m;
  std::copy(std::begin(kLabel), std::end(kLabel), m.bytes.begin());
  m.bytes[12] = 0x13;
  const Auid material = Auid::generate();
  std::copy(material.bytes.begin(), material.bytes.end(), m.bytes.begin() + 16);
  return m;
}

// The SMPTE label, length and instance bytes in stored order, then the
// material number as AAF tools print it: as an AUID is written (Data1,
// Data2, Data3 as numbers, then Data4), except that a SMPTE UL stored as an
// AUID (Data4 begins with the UL prefix 060e2b34) gets its halves swapped
// back into UL order.
std::string MobId::str() const {
  const auto& b = bytes;
  char text[100];
  std::snprintf(text, sizeof text, "urn:smpte:umid:%02x%02x%02x%02x.%02x%02x%02x%02x.%02x%02x%02x%02x.%02x%02x%02x%02x.",
                b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  std::string out = text;
  char d123[20], d4[20];
  std::snprintf(d123, sizeof d123, "%02x%02x%02x%02x.%02x%02x%02x%02x", b[19], b[18], b[17], b[16], b[21], b[20],
                b[23], b[22]);
  std::snprintf(d4, sizeof d4, "%02x%02x%02x%02x.%02x%02x%02x%02x", b[24], b[25], b[26], b[27], b[28], b[29], b[30],
                b[31]);
  const bool ul = b[24] == 0x06 && b[25] == 0x0e && b[26] == 0x2b && b[27] == 0x34;
  out += ul ? std::string(d4) + "." + d123 : std::string(d123) + "." + d4;
  return out;
}

MobId MobId::parse(std::string_view text) {
  constexpr std::string_view kPrefix = "urn:smpte:umid:";
  std::array<std::uint8_t, 32> raw{};
  bool ok = text.size() == kPrefix.size() + 8 * 8 + 7 && text.substr(0, kPrefix.size()) == kPrefix;
  std::size_t pos = kPrefix.size();
  for (std::size_t g = 0; ok && g < 8; ++g) {
    if (g) ok = text[pos++] == '.';
    ok = ok && read_hex(text, pos, raw.data() + 4 * g, 4);
  }
  if (!ok) throw Error("\"" + std::string(text) + "\" is not a MobID of the form urn:smpte:umid:xxxxxxxx.(8 groups).");
  MobId m;
  std::copy(raw.begin(), raw.begin() + 16, m.bytes.begin());
  // A material number that begins with the UL prefix is a swapped UL (see str()).
  const bool uuid = !(raw[16] == 0x06 && raw[17] == 0x0e && raw[18] == 0x2b && raw[19] == 0x34);
  const std::uint8_t* d123 = raw.data() + (uuid ? 16 : 24);
  const std::uint8_t* d4 = raw.data() + (uuid ? 24 : 16);
  const std::uint8_t material[16] = {d123[3], d123[2], d123[1], d123[0], d123[5], d123[4], d123[7], d123[6],
                                     d4[0],   d4[1],   d4[2],   d4[3],   d4[4],   d4[5],   d4[6],   d4[7]};
  std::copy(std::begin(material), std::end(material), m.bytes.begin() + 16);
  return m;
}

bool MobId::is_zero() const {
  for (const auto b : bytes)
    if (b) return false;
  return true;
}

TimeStamp TimeStamp::now() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &t);
#else
  localtime_r(&t, &local);
#endif
  TimeStamp s;
  s.year = static_cast<std::int16_t>(local.tm_year + 1900);
  s.month = static_cast<std::uint8_t>(local.tm_mon + 1);
  s.day = static_cast<std::uint8_t>(local.tm_mday);
  s.hour = static_cast<std::uint8_t>(local.tm_hour);
  s.minute = static_cast<std::uint8_t>(local.tm_min);
  s.second = static_cast<std::uint8_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
  return s;
}

bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

}  // namespace velmora::aaf

namespace {
std::size_t hash_bytes(const std::uint8_t* data, std::size_t n) {
  std::size_t h = 1469598103934665603ull;  // FNV-1a
  for (std::size_t i = 0; i < n; ++i) h = (h ^ data[i]) * 1099511628211ull;
  return h;
}
}  // namespace

std::size_t std::hash<velmora::aaf::Auid>::operator()(const velmora::aaf::Auid& a) const noexcept {
  return hash_bytes(a.bytes.data(), a.bytes.size());
}
std::size_t std::hash<velmora::aaf::MobId>::operator()(const velmora::aaf::MobId& m) const noexcept {
  return hash_bytes(m.bytes.data(), m.bytes.size());
}
