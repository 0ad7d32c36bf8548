// Adding N users to the builder's user database and fetching each by every
// key, as zkbuild's merge and collision lookups do, for N = 10^4, 10^5, 10^6.
// Reports records added and fetched per second and the peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "isam/isam.h"

namespace {

// The first two numbers of each segment match the offset and width that put_field fills for that
// field in user().
const isam::KeySegmentDef name_segment[] = {{0, 26, 0}};
const isam::KeySegmentDef phone1_segment[] = {{26, 14, 0}};
const isam::KeySegmentDef phone2_segment[] = {{40, 14, 0}};
// fetch_equal addresses these three indexes as files 2, 3 and 4, following the data file's number
// 1 in add_record.
const isam::IsamIndexDef user_indexes[3] = {
    {26, 0, 0, 1, ' ', 1, name_segment, "name"},
    {14, 0, 0, 1, ' ', 1, phone1_segment, "phone1"},
    {14, 0, 0, 1, ' ', 1, phone2_segment, "phone2"},
};

using UserRecord = std::array<std::uint8_t, 58>;

// A text field as the builder stores it: blank-padded, then a NUL.
void put_field(std::uint8_t* field, std::size_t width, const char* text) {
  std::size_t i = 0;
  // Copies at most width - 1 characters, fills the rest with blanks and puts a NUL in the last
  // byte. For example, "USER 0000001" in 26 bytes becomes 12 characters, 13 blanks and a NUL.
  for (; i + 1 < width && text[i] != 0; ++i) field[i] = static_cast<std::uint8_t>(text[i]);
  for (; i + 1 < width; ++i) field[i] = ' ';
  field[width - 1] = 0;
}

// User i of n, in an order that is not the key order (as a BBS user file is not).
UserRecord user(long i, long n) {
  // Each n is a power of ten and 7919 has neither 2 nor 5 as a factor, so k runs through every
  // value 0..n-1 once and every key is unique. For n = 10000, i = 2 gives 15838 % 10000 = 5838.
  long k = (i * 7919) % n;
  UserRecord r{};
  char name[32], p1[24], p2[24];
  std::snprintf(name, sizeof name, "USER %07ld", k);
  // Because k < 10^6, k / 10000000 is 0 and the area codes are 200 and 900. For example, k =
  // 123456 gives 200-012-3456.
  std::snprintf(p1, sizeof p1, "%03ld-%03ld-%04ld", 200 + k / 10000000 % 800, k / 10000 % 1000, k % 10000);
  std::snprintf(p2, sizeof p2, "%03ld-%03ld-%04ld", 900 - k / 10000000 % 800, k / 10000 % 1000, k % 10000);
  put_field(r.data(), 26, name);
  put_field(r.data() + 26, 14, p1);
  put_field(r.data() + 40, 14, p2);
  return r;
}

double peak_rss_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // ru_maxrss is taken as KiB, the unit Linux reports it in.
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_AddAndFetch(benchmark::State& state) {
  const long n = state.range(0);
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "zk-bench-XXXXXX").string();
  // mkdtemp fills in the XXXXXX inside tmpl itself; the run then moves into that directory so the
  // set's relative file names are created there.
  const fs::path dir = ::mkdtemp(tmpl.data());
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  double add_seconds = 0;
  double fetch_seconds = 0;
  for (auto _ : state) {
    isam::IsamFileDef def{"zkuser", 1, 58, 512, 2, 3, 512, 2, user_indexes, "attachment", "fill", -1};
    isam::IsamFileDef lok{"dummylok", 0, 128, 0, 3, 0, 0, 0, nullptr, "delflag", "delflag", -1};
    isam::init_isam(6, 7, 4);
    if (isam::create_file_set(lok) != 0 || isam::create_file_set(def) != 0) {
      state.SkipWithError("create failed");
      break;
    }
    auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < n; ++i) {
      UserRecord r = user(i, n);
      if (isam::add_record(1, r.data()) != 0) {
        state.SkipWithError("add failed");
        break;
      }
    }
    auto t1 = std::chrono::steady_clock::now();
    UserRecord got{};
    for (long i = 0; i < n; ++i) {
      // The records are rebuilt from i rather than stored, and each key is fetched from its own
      // field's offset within r.
      UserRecord r = user(i, n);
      if (isam::fetch_equal(2, r.data(), got.data()) != 0 || isam::fetch_equal(3, r.data() + 26, got.data()) != 0 ||
          isam::fetch_equal(4, r.data() + 40, got.data()) != 0) {
        state.SkipWithError("fetch failed");
        break;
      }
      benchmark::DoNotOptimize(got);
    }
    auto t2 = std::chrono::steady_clock::now();
    // Closing happens after t2, so it counts toward neither rate.
    isam::close_all_files();
    add_seconds += std::chrono::duration<double>(t1 - t0).count();
    fetch_seconds += std::chrono::duration<double>(t2 - t1).count();
  }
  fs::current_path(previous);
  fs::remove_all(dir);
  const double runs = static_cast<double>(state.iterations());
  state.counters["adds_per_s"] = benchmark::Counter(static_cast<double>(n) * runs / add_seconds);
  state.counters["records_fetched_by_3_keys_per_s"] = benchmark::Counter(static_cast<double>(n) * runs / fetch_seconds);
  // The peak covers the whole process and is never reset, so the figure for a larger Arg also
  // includes the smaller runs before it.
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}

// Iterations(1) gives one run per size, so `runs` is 1 in each rate.
BENCHMARK(BM_AddAndFetch)->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
