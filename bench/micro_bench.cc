// Micro-benchmarks of the hot paths: a cache hit, a cache miss, a disk fetch
// on another file number, and the scan of one source line.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/binary_file.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/random.h"
#include "report/scan.h"
#include "string_store/string_store.h"

namespace {

// A scratch directory holding a string file of 200 records of 100 bytes.
struct bench_world {
    std::string dir;
    // Members are built in the order they are declared, and each of the later ones is handed
    // earlier ones: paths takes os, files takes paths, store takes files and random. Moving one up
    // would hand over an object not yet built.
    platform::host os;
    platform::path_lookup paths{os};
    platform::binary_files files{paths};
    platform::random_source random;
    string_store::store store{files, random};

    bench_world() {
        // A string of its own, because mkdtemp writes the chosen name over the X's in place.
        std::string tmpl = (std::filesystem::temp_directory_path() / "vordax-bench-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
        std::ofstream f(dir + "/M.STR", std::ios::binary);
        // The header is two FF bytes and the record length, 0x64 = 100, so record 7 starts at byte
        // 3 + 6 * 100 = 603.
        f << "\xFF\xFF\x64";
        for (int k = 1; k <= 200; ++k) {
            std::string record = "text number " + std::to_string(k) + " of the board's menus";
            // Records are found by position alone, so each must fill its 100 bytes exactly; a
            // shorter one would shift all that follow.
            record.resize(100, '\0');
            f << record;
        }
    }
    ~bench_world() { std::filesystem::remove_all(dir); }
};

void cache_hit(benchmark::State& state) {
    bench_world w;
    w.store.open_string_file(0, w.dir.c_str(), "M.STR", 1);
    // Fetched once before timing, so the loop does not include the first read of the record.
    w.store.fetch_main_string(7);
    for (auto _ : state) benchmark::DoNotOptimize(w.store.fetch_main_string(7));
}
BENCHMARK(cache_hit);

void cache_miss(benchmark::State& state) {
    bench_world w;
    w.store.open_string_file(0, w.dir.c_str(), "M.STR", 1);
    std::int16_t m = 0;
    // Cycling through more records than the cache holds misses every time.
    for (auto _ : state) benchmark::DoNotOptimize(w.store.fetch_main_string(static_cast<std::int16_t>(1 + m++ % 200)));
}
BENCHMARK(cache_miss);

void disk_fetch_file_3(benchmark::State& state) {
    bench_world w;
    w.store.open_string_file(3, w.dir.c_str(), "M.STR", 1);
    for (auto _ : state) benchmark::DoNotOptimize(w.store.fetch_string(3, 7));
}
BENCHMARK(disk_fetch_file_3);

void match_one_line(benchmark::State& state) {
    const std::string pattern = report::call_pattern(4);
    const std::string lines[] = {"    show(get_stringx(4,1234));  /* menu */", "    x = y + 1;",
                                 "    for (i = 0; i < MAX_NODES; i++) node_status(i);",
                                 "    show(get_stringx(0,17));"};
    std::size_t k = 0;
    std::int16_t text_no = 0;
    for (auto _ : state) {
        // The four lines take turns, so the figure is an average over them: one call on file 4,
        // one on file 0 and two lines without a call.
        benchmark::DoNotOptimize(report::match_line(lines[k++ % 4], pattern, text_no));
        benchmark::DoNotOptimize(text_no);
    }
}
BENCHMARK(match_one_line);

// The whole per-line path of the scan: read, count, redraw, match; no fetch.
void scan_per_line(benchmark::State& state) {
    bench_world w;
    const int lines = 100000;
    {
        std::ofstream src(w.dir + "/BBS.C", std::ios::binary);
        for (int k = 0; k < lines; ++k)
            src << (k % 4 == 1 ? "    show(get_stringx(4,12));  /* menu */\r\n" : "    x = y + 1; /* filler */\r\n");
    }
    const int null_fd = ::open("/dev/null", O_WRONLY);
    platform::console out(w.os, null_fd);
    // The source's calls are on file number 4 and the run is given 6, which keeps fetches out of
    // the timing.
    report::run_parameters run{w.dir + "/BBS.C", w.dir + "/M.STR", 6};
    char* cwd = ::getcwd(nullptr, 0);
    // The loop removes STR_DUPE.RPT from the scratch directory, so the scan has to run there for
    // its report to be the file removed.
    if (::chdir(w.dir.c_str()) != 0) state.SkipWithError("chdir");
    for (auto _ : state) {
        // Each scan starts without the last one's report; the removal is inside the timed loop and
        // counts towards the figure.
        std::filesystem::remove(w.dir + "/STR_DUPE.RPT");
        report::scan_and_report(run, w.paths, out, w.store);
    }
    // Makes the benchmark report lines per second next to the time for a whole scan.
    state.SetItemsProcessed(state.iterations() * lines);
    // Goes back before w is destroyed, since its destructor removes the directory the process
    // would otherwise still be in.
    if (::chdir(cwd) != 0) state.SkipWithError("chdir back");
    std::free(cwd);
    // Must come before the close, as the console writes to this descriptor.
    out.flush();
    ::close(null_fd);
}
BENCHMARK(scan_per_line)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
