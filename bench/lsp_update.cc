// What an editor waits for from strtool lsp's backend on a generated tree:
// the findings after an edit of an open 2,000-line file (the change handed
// over, the findings asked for), and a hover on one of its calls. Prints
// medians with the lowest and highest round, and the peak resident memory.
//   lsp_update TREE [ROUNDS]
// Pin it to cores of its own: taskset -c 11-14 lsp_update TREE
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/host.h"
#include "tools/strtool/lsp_backend.h"

namespace {

void spread(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%s: median %.3f ms (lowest %.3f, highest %.3f, %zu rounds)\n", what, ms[ms.size() / 2], ms.front(),
                ms.back(), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: lsp_update TREE [ROUNDS]\n");
        return 2;
    }
    const std::string tree = argv[1];
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 21;
    // The same file as check_update's: calls of every kind the tree has.
    std::string a, b;
    for (int k = 0; k < 2000; ++k) {
        std::string line;
        switch (k % 8) {
            case 0: line = "    show(get_stringx(4," + std::to_string(1 + k % 2900) + "));"; break;
            case 1: line = "    show(get_stringx(3, MSG_" + std::to_string(k % 20) + "_" + std::to_string(k % 60) + "));"; break;
            case 2: line = "    show(get_stringx(4, M" + std::to_string(k % 20) + "_" + std::to_string(k % 40) + "));"; break;
            case 3: line = "    /* was: show(get_stringx(4," + std::to_string(k + 5000) + ")); */"; break;
            case 4: line = "    printf(get_stringx(0, 0x" + std::to_string(10 + k % 50) + "), n);"; break;
            default: line = "    x = y + 1;"; break;
        }
        a += line + "\r\n";
        b += (k == 1000 ? "    show(get_stringx(4, 9999));" : line) + "\r\n";
    }
    const std::string path = tree + "/src/edited.c";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        const bool ok = std::fwrite(a.data(), 1, a.size(), f) == a.size();
        if (std::fclose(f) != 0 || !ok) return 1;
    } else {
        return 1;
    }
    platform::host os;
    strtool::lsp_settings settings;
    settings.binds = {{0, "strings/MAIN.STR"}, {3, "strings/MSG3.STR"}, {4, "strings/MODS.STR"}};
    const auto backend = strtool::make_check_backend(os, settings);
    const std::int64_t t0 = os.now_ns();
    const std::string trouble = backend->start(tree);
    if (!trouble.empty()) std::fprintf(stderr, "lsp_update: %s\n", trouble.c_str());
    backend->opened(path, a);
    std::size_t findings = 0;
    for (const auto& [p, list] : backend->findings()) findings += list.size();
    const std::int64_t t1 = os.now_ns();
    std::printf("start and open: %.1f ms, %zu findings in the open file\n", (t1 - t0) / 1e6, findings);

    std::vector<double> edit_ms, hover_ms, refs_ms;
    std::size_t refs = 0;
    std::size_t last = 0;
    for (int r = 0; r < rounds; ++r) {
        const std::string& bytes = r % 2 ? a : b;
        const std::int64_t u0 = os.now_ns();
        backend->changed(path, bytes);
        last = 0;
        for (const auto& [p, list] : backend->findings()) last += list.size();
        const std::int64_t u1 = os.now_ns();
        edit_ms.push_back((u1 - u0) / 1e6);
        // A hover on a call by name on the line after the edited one, then one by number.
        const std::int64_t h0 = os.now_ns();
        const auto h = backend->hover(path, {static_cast<std::uint32_t>(1001 + r % 2 * 7), 12});
        const std::int64_t h1 = os.now_ns();
        if (!h) {
            std::fprintf(stderr, "lsp_update: no hover\n");
            return 1;
        }
        hover_ms.push_back((h1 - h0) / 1e6);
        const std::int64_t f0 = os.now_ns();
        refs = backend->references(path, {static_cast<std::uint32_t>(1001 + r % 2 * 7), 12}, true).size();
        refs_ms.push_back((os.now_ns() - f0) / 1e6);
    }
    std::printf("findings after the last edit: %zu\n", last);
    spread("diagnostics after an edit", edit_ms);
    spread("hover", hover_ms);
    spread("references", refs_ms);
    std::printf("references of the last: %zu\n", refs);
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    std::printf("peak resident memory: %.1f MiB\n", use.ru_maxrss / 1024.0);
    std::remove(path.c_str());
    return 0;
}
