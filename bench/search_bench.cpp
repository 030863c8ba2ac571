// Micro-benchmarks of the search: PhraseMatcher::count over 64 MiB of text-like bytes in memory
// (rare, common, case-insensitive, 1-byte and 64-byte phrases), and count_occurrences streaming
// 256 MiB from a memfd with the tool's own read buffer and from a page-cached file with read
// buffers from 16 KiB to 4 MiB. Throughput is reported as bytes per second.
//
//   quillmar_search_bench [--benchmark_filter=REGEX] [--benchmark_min_time=SECONDS]

#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "corpus_text.h"
#include "files/phrase_matcher.h"
#include "files/stream_search.h"

namespace qb = quillmar::bench;

namespace {

constexpr std::size_t k_memory_bytes = std::size_t{64} << 20;
constexpr std::size_t k_stream_bytes = std::size_t{256} << 20;
// 64 bytes, planted now and then; its first byte appears nowhere else in it.
constexpr std::string_view k_long_phrase =
    "Zephyr-Quill keeps the harbour lantern lit through winter nights";
static_assert(k_long_phrase.size() == 64);

// 64 MiB of corpus-like text with the rare phrase about every 256 KiB and the long one about
// every MiB, each now and then in another case.
const std::string& text_buffer() {
  static const std::string text = [] {
    qb::Random random(0x5EA7C4);
    std::string t;
    t.reserve(k_memory_bytes + 64);
    qb::append_text(t, k_memory_bytes, random, true);
    unsigned variant = 0;
    for (std::size_t at = 100'003; at + 64 < t.size(); at += 262'139) {
      qb::plant(t, at, qb::case_variant(qb::k_rare_phrase, variant++ % 4 == 3 ? 1 : 0));
    }
    for (std::size_t at = 180'001; at + 64 < t.size(); at += 1'048'573) {
      qb::plant(t, at, qb::case_variant(k_long_phrase, variant++ % 4 == 3 ? 2 : 0));
    }
    return t;
  }();
  return text;
}

// Counts the phrase in the first `bytes` of the text, or in all of it when it is shorter.
void count_in_memory(benchmark::State& state, std::string_view phrase, bool case_sensitive,
                     std::size_t bytes) {
  const std::string& text = text_buffer();
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = std::min(bytes, text.size());
  const quillmar::PhraseMatcher matcher(phrase, case_sensitive);
  std::uint64_t found = 0;
  for (auto _ : state) {
    found = matcher.count(data, size);
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(size));
  state.counters["hits"] = static_cast<double>(found);
}

// A file of k_stream_bytes of the text, repeated; returns the descriptor or -1.
int fill_file(int fd) {
  const std::string& text = text_buffer();
  for (std::size_t written = 0; written < k_stream_bytes; written += text.size()) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fd);
        return -1;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  return fd;
}

int memfd_of_text() {
  static const int fd = [] {
    const int created = ::memfd_create("quillmar_bench", 0);
    return created < 0 ? -1 : fill_file(created);
  }();
  return fd;
}

// A regular file in TMPDIR (or /tmp), removed from its folder at once; what was just written
// stays in the page cache, which is the state a warm search meets.
int cached_file_of_text() {
  static const int fd = [] {
    const char* folder = std::getenv("TMPDIR");
    std::string name = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
                       "/quillmar_bench_XXXXXX";
    const int created = ::mkstemp(name.data());
    if (created < 0) return -1;
    ::unlink(name.c_str());
    return fill_file(created);
  }();
  return fd;
}

void count_streamed(benchmark::State& state, int fd, std::string_view phrase,
                    std::size_t read_bytes) {
  if (fd < 0) {
    state.SkipWithError("cannot make the file to read");
    return;
  }
  const quillmar::PhraseMatcher matcher(phrase, true);
  quillmar::StreamBuffers buffers;
  quillmar::prepare_buffers(buffers, matcher.length(), read_bytes);
  std::uint64_t found = 0;
  for (auto _ : state) {
    if (::lseek(fd, 0, SEEK_SET) != 0) {
      state.SkipWithError("cannot rewind the file");
      return;
    }
    const quillmar::CountOutcome outcome =
        quillmar::count_occurrences(fd, k_stream_bytes, matcher, buffers);
    if (outcome.error != 0) {
      state.SkipWithError("read failed");
      return;
    }
    found = outcome.count;
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(k_stream_bytes));
  state.counters["hits"] = static_cast<double>(found);
}

struct MemoryCase {
  const char* name;
  std::string_view phrase;
  bool case_sensitive;
};

constexpr MemoryCase k_memory_cases[] = {
    {"rare_12", qb::k_rare_phrase, true},
    {"rare_12_nocase", qb::k_rare_phrase, false},
    {"common_5", qb::k_common_phrase, true},
    {"common_5_nocase", qb::k_common_phrase, false},
    {"byte_1_rare", "Z", true},
    {"byte_1_common", "e", true},
    {"long_64", k_long_phrase, true},
    {"long_64_nocase", k_long_phrase, false},
};

}  // namespace

int main(int argc, char** argv) {
  // The whole text measures the memory's speed as much as the scan's. One read buffer's worth
  // stays in the processor's cache, the state of the bytes just after a read copies them in,
  // and measures the scan itself.
  struct Span {
    const char* prefix;
    std::size_t bytes;
    benchmark::TimeUnit unit;
  };
  constexpr Span k_spans[] = {
      {"memory/", SIZE_MAX, benchmark::kMillisecond},
      {"in_cache/", quillmar::k_read_buffer_bytes, benchmark::kMicrosecond}};
  for (const MemoryCase& c : k_memory_cases) {
    for (const Span& span : k_spans) {
      benchmark::RegisterBenchmark((std::string(span.prefix) + c.name).c_str(),
                                   [c, span](benchmark::State& state) {
                                     count_in_memory(state, c.phrase, c.case_sensitive, span.bytes);
                                   })
          ->Unit(span.unit);
    }
  }
  for (const auto& [name, phrase] :
       {std::pair<const char*, std::string_view>{"rare_12", qb::k_rare_phrase},
        {"common_5", qb::k_common_phrase}}) {
    benchmark::RegisterBenchmark((std::string("memfd_default_buffer/") + name).c_str(),
                                 [phrase = phrase](benchmark::State& state) {
                                   count_streamed(state, memfd_of_text(), phrase,
                                                  quillmar::k_read_buffer_bytes);
                                 })
        ->Unit(benchmark::kMillisecond);
    // Argument: the read buffer's size in bytes.
    benchmark::RegisterBenchmark((std::string("cached_file_buffer_sweep/") + name).c_str(),
                                 [phrase = phrase](benchmark::State& state) {
                                   count_streamed(state, cached_file_of_text(), phrase,
                                                  static_cast<std::size_t>(state.range(0)));
                                 })
        ->RangeMultiplier(2)
        ->Range(16 << 10, 4 << 20)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
