// Extraction of a 1 GiB embedded essence (raw PCM, the case that needs a
// header before the data) against `cp` of a plain file of the same size and
// the same durability (the copy flushed to the disk, as the extraction
// flushes its file), interleaved pair by pair in the same run, the order
// within a pair alternating. Each run is a child process, so that its peak
// resident memory can be read; the extraction fails the benchmark above
// 64 MiB or when the file written is not the header and the essence bytes.
//
// Every run starts from the same state: both sources in the page cache and
// nothing of earlier runs left to write. The set-up's 2 GiB are flushed before
// the first pair, and each run's earlier output is removed and that removal
// flushed before its clock starts: on a file system mounted with `discard`
// the flush that commits a removal also trims the freed blocks, which would
// otherwise be charged to whichever run flushes next.
//
// The AAF file is made by writing a small one with the AAF layer and copying
// it storage by storage, the essence stream replaced by 1 GiB written block
// by block. Files go to the temporary folder (about 4 GiB while running).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "bench/child_run.hpp"
#include "platform/aaf/aaf.hpp"
#include "platform/cfb/cfb.hpp"
#include "velmora/essences/essences.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace velmora;

namespace {

constexpr std::uint64_t kEssenceSize = std::uint64_t{1} << 30;
constexpr std::uint64_t kPeakLimit = 64ull << 20;
constexpr std::size_t kBlock = 1 << 20;

// Sample bytes at `offset` of the essence: a fixed, non-repeating pattern.
void fill(std::vector<std::uint8_t>& block, std::uint64_t offset) {
  for (std::size_t i = 0; i < block.size(); ++i) {
    const std::uint64_t x = (offset + i) * 0x9E3779B97F4A7C15ull;
    block[i] = static_cast<std::uint8_t>(x >> 56);
  }
  if (offset == 0) block[0] = 0;  // never "RIFF" or "FORM"
}

void copy_storage(const cfb::Reader& in, cfb::EntryId from, cfb::Writer& out, cfb::EntryId to) {
  for (const cfb::EntryId child : in.children(from)) {
    const cfb::Entry& e = in.entry(child);
    if (e.type != cfb::EntryType::stream) {
      copy_storage(in, child, out, out.add_storage(to, e.name, e.clsid));
    } else if (e.name != "Data-2702") {
      out.add_stream(to, e.name, in.read_stream(child));
    } else {
      const std::unique_ptr<cfb::StreamWriter> w = out.begin_stream(to, e.name);
      std::vector<std::uint8_t> block(kBlock);
      for (std::uint64_t at = 0; at < kEssenceSize; at += kBlock) {
        fill(block, at);
        w->write(block);
      }
      w->close();
    }
  }
}

// Everything written to the file system of `dir` reaches the disk, removals
// included.
void flush_file_system(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
}

struct Files {
  fs::path dir = fs::temp_directory_path() / "velmora-bench-essences";
  fs::path aaf = dir / "one_gib.aaf";
  fs::path plain = dir / "one_gib.raw";

  Files() {
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path seed = dir / "seed.aaf";
    {
      aaf::File f = aaf::File::create(seed);
      aaf::Object d = f.make("PCMDescriptor");
      d.set("SampleRate", aaf::StoredRational{48000, 1});
      d.set("AudioSamplingRate", aaf::StoredRational{48000, 1});
      d.set("Channels", 2);
      d.set("QuantizationBits", 24);
      d.set("BlockAlign", 6);
      d.set("AverageBPS", 288000);
      d.set("Length", static_cast<std::int64_t>(kEssenceSize / 6));
      aaf::Object mob = f.make("SourceMob");
      mob.set("Name", "Long Take.PHYS");
      mob.set("EssenceDescription", d);
      f.add_mob(mob);
      aaf::Object e = f.make("EssenceData");
      e.set("MobID", *mob.get<aaf::MobId>("MobID"));
      e.set_stream("Data", aaf::Bytes(6, 0));
      f.content().append("EssenceData", e);
      f.close();
    }
    const std::unique_ptr<cfb::Reader> in = cfb::Reader::open(seed);
    const std::unique_ptr<cfb::Writer> out = cfb::Writer::create(aaf, in->header_clsid(), in->major_version());
    out->set_clsid(out->root(), in->root().clsid);
    copy_storage(*in, in->root().id, *out, out->root());
    out->close();
    fs::remove(seed);

    {
      std::ofstream raw(plain, std::ios::binary);
      std::vector<std::uint8_t> block(kBlock);
      for (std::uint64_t at = 0; at < kEssenceSize; at += kBlock) {
        fill(block, at);
        raw.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
      }
    }
    flush_file_system(dir);
  }
  ~Files() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const Files& files() {
  static const Files f;
  return f;
}

using bench::Run;
using bench::finish;

Run run_extraction(const fs::path& aaf, const fs::path& out) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    try {
      const EmbeddedEssences r = extract_embedded_essences(aaf, out);
      ::_exit(r.extracted.size() == 1 ? 0 : 2);
    } catch (...) {
      ::_exit(1);
    }
  }
  return finish(pid, start);
}

// `cp`, then the copy flushed to the disk: the extraction hands over its
// files only once they are on the disk (fsync), which on a 1 GiB file costs
// more than the copy itself; `cp` alone leaves the data in the page cache, so
// without the flush the two would not do the same work. The flush is timed
// with the copy.
Run run_cp(const fs::path& from, const fs::path& to) {
  const std::string src = from.string();
  const std::string dst = to.string();
  char* argv[] = {const_cast<char*>("cp"), const_cast<char*>(src.c_str()), const_cast<char*>(dst.c_str()), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (::posix_spawn(&pid, "/bin/cp", nullptr, nullptr, argv, environ) != 0) return {};
  Run r = finish(pid, start);
  const int fd = ::open(dst.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) r.ok = false;
  if (fd >= 0) ::close(fd);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return r;
}

// The written file is the 44-byte header and then exactly the essence.
bool holds_the_essence(const fs::path& wav) {
  std::ifstream in(wav, std::ios::binary);
  std::vector<char> header(44);
  in.read(header.data(), 44);
  std::vector<std::uint8_t> expected(kBlock);
  std::vector<char> got(kBlock);
  for (std::uint64_t at = 0; at < kEssenceSize; at += kBlock) {
    fill(expected, at);
    in.read(got.data(), static_cast<std::streamsize>(kBlock));
    if (!in || std::memcmp(got.data(), expected.data(), kBlock) != 0) return false;
  }
  return in.peek() == std::char_traits<char>::eof() && std::string(header.data(), 4) == "RIFF";
}

// Extraction and cp of the same size in turn, pair by pair, so that both see
// the same state of the page cache and of the machine; each pair's ratio is
// printed, and their mean and median are counters (the aim: extraction
// within 95% of cp, a ratio of 1.05 or less).
void BM_ExtractAgainstCp1GiB(benchmark::State& state) {
  const Files& f = files();
  const fs::path out = f.dir / "Imported";
  const fs::path copy = f.dir / "copy.raw";
  const auto start_cp = [&] {
    fs::remove(copy);
    flush_file_system(f.dir);
    return run_cp(f.plain, copy);
  };
  const auto start_extraction = [&] {
    fs::remove_all(out);
    flush_file_system(f.dir);
    return run_extraction(f.aaf, out);
  };
  // One pair unmeasured first: the first runs after the set-up write into
  // page-cache memory the machine has not touched for a while, which here
  // (a virtual machine that hands free memory back to its host) cost both
  // sides seconds, unevenly.
  if (!start_cp().ok || !start_extraction().ok) {
    state.SkipWithError("a run failed");
    return;
  }
  std::uint64_t peak = 0;
  double cp_total = 0, ratio_total = 0, cpu_total = 0, cp_cpu_total = 0;
  int pairs = 0;
  std::vector<double> ratios;
  for (auto _ : state) {
    const bool cp_first = pairs % 2 == 0;
    Run cp, ours;
    if (cp_first) {
      cp = start_cp();
      ours = start_extraction();
    } else {
      ours = start_extraction();
      cp = start_cp();
    }
    if (!cp.ok || !ours.ok) {
      state.SkipWithError("a run failed");
      return;
    }
    state.SetIterationTime(ours.seconds);
    peak = std::max(peak, ours.peak_bytes);
    cp_total += cp.seconds;
    ratio_total += ours.seconds / cp.seconds;
    ratios.push_back(ours.seconds / cp.seconds);
    cpu_total += ours.cpu_seconds;
    cp_cpu_total += cp.cpu_seconds;
    ++pairs;
    std::fprintf(stderr, "pair %d (%s first): cp %.3f s, extraction %.3f s, ratio %.3f\n", pairs,
                 cp_first ? "cp" : "extraction", cp.seconds, ours.seconds, ours.seconds / cp.seconds);
    state.PauseTiming();
    const bool right = holds_the_essence(out / "Long Take.wav") && fs::file_size(copy) == kEssenceSize;
    state.ResumeTiming();
    if (!right) {
      state.SkipWithError("the file written is not the header and the essence");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kEssenceSize));
  state.counters["peak_rss_MiB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["cp_s"] = cp_total / pairs;
  state.counters["ratio_to_cp"] = ratio_total / pairs;
  // A pair that another process's disk traffic hit stands out in the mean.
  std::sort(ratios.begin(), ratios.end());
  state.counters["ratio_median"] = ratios.size() % 2 ? ratios[ratios.size() / 2]
                                                      : (ratios[ratios.size() / 2 - 1] + ratios[ratios.size() / 2]) / 2;
  state.counters["child_cpu_s"] = cpu_total / pairs;
  state.counters["cp_cpu_s"] = cp_cpu_total / pairs;
  if (peak >= kPeakLimit) state.SkipWithError("peak memory reached 64 MiB");
}

BENCHMARK(BM_ExtractAgainstCp1GiB)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
