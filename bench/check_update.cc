// How long a session takes to judge one edited file again: a 2,000-line
// source is added to a generated tree, the tree checked once, then the file
// is handed over edited, alternately two ways, and each update timed.
//   check_update TREE [ROUNDS]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "check/session.h"
#include "platform/host.h"

// Two versions of one source file are built in memory, and the first is written into the tree
// before the session's whole check, so that check already knows the file. The file numbers are
// bound before check() runs, and the update rounds come after it. Each round hands its bytes
// straight to update(), so the copy on disk is not written again and its write time stays out of
// the figures.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: check_update TREE [ROUNDS]\n");
        return 2;
    }
    const std::string tree = argv[1];
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 21;
    // Calls of every kind the generated tree has: literals, #defines, enumerators, comments.
    std::string a, b;
    for (int k = 0; k < 2000; ++k) {
        std::string line;
        switch (k % 8) {
            case 0: line = "    show(get_stringx(4," + std::to_string(1 + k % 2900) + "));"; break;
            case 1: line = "    show(get_stringx(3, MSG_" + std::to_string(k % 20) + "_" + std::to_string(k % 60) + "));"; break;
            case 2: line = "    show(get_stringx(4, M" + std::to_string(k % 20) + "_" + std::to_string(k % 40) + "));"; break;
            case 3: line = "    /* was: show(get_stringx(4," + std::to_string(k + 5000) + ")); */"; break;
            // The decimal digits are put behind 0x and so read as hex: k = 4 writes 0x14, which is
            // 20.
            case 4: line = "    printf(get_stringx(0, 0x" + std::to_string(10 + k % 50) + "), n);"; break;
            default: line = "    x = y + 1;"; break;
        }
        a += line + "\r\n";
        // The two versions differ in this one line: a has get_stringx(4,1001) there, since 1000 %
        // 8 is 0, and b asks for 9999, past the 3,000 records that make_check_tree writes.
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
    check::session_options opts;
    opts.roots = {tree};
    opts.keep_for_updates = true;
    check::session s(os, opts, [](const std::string& line) { std::fprintf(stderr, "check_update: %s\n", line.c_str()); });
    s.bind(0, tree + "/strings/MAIN.STR");
    s.bind(3, tree + "/strings/MSG3.STR");
    s.bind(4, tree + "/strings/MODS.STR");
    const std::int64_t t0 = os.now_ns();
    s.check();
    const std::int64_t t1 = os.now_ns();
    std::vector<double> ms;
    std::size_t findings = 0;
    for (int r = 0; r < rounds; ++r) {
        // Round 0 takes b because a is what the whole check saw; from then on the versions
        // alternate, so no round hands over the same bytes as the one before it.
        const std::string& bytes = r % 2 ? a : b;
        const std::int64_t u0 = os.now_ns();
        const std::vector<check::file_report> got = s.update(path, &bytes);
        const std::int64_t u1 = os.now_ns();
        ms.push_back(static_cast<double>(u1 - u0) / 1e6);
        // Reset each round, so the printed count belongs to the last one: with 21 rounds that is
        // round 20, which used b.
        findings = 0;
        for (const check::file_report& f : got) findings += f.findings.size();
    }
    std::sort(ms.begin(), ms.end());
    std::printf("whole check %.1f ms, %llu files; update of a 2,000-line file: median %.2f ms (%.2f..%.2f), %d rounds, "
                "%zu findings in the files judged again\n",
                static_cast<double>(t1 - t0) / 1e6, static_cast<unsigned long long>(s.totals().sources),
                ms[ms.size() / 2], ms.front(), ms.back(), rounds, findings);
    return 0;
}
