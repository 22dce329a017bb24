// Prints every call the checker's scanner finds, for comparing with a
// compiler's own tokens (bench/compare_calls.py):
//   scan_calls NAME[,NAME...] FILE...
// One line per call: path, line, column, name, argument count.
#include <cstdio>
#include <string>
#include <vector>

#include "check/source_scan.h"

namespace {

// Calls are printed as the scanner meets them, through the sink's callback, so nothing is
// collected. One scanner and one sink serve all the files in turn, and main sets the path before
// each scan. A call carries its name as an index, so the sink must look it up in the same list, in
// the same order, that the scanner was built from.
struct printer : check::scan_sink {
    const char* path = nullptr;
    const std::vector<check::call_name>* names = nullptr;
    void call(const check::call_site& c) override {
        const check::position at = c.where();
        std::printf("%s\t%u\t%u\t%s\t%zu\n", path, at.line, at.column, (*names)[c.name].name.c_str(), c.arg_count);
    }
    void define(check::definition) override {}
};

bool read_file(const char* path, std::string& bytes) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    bytes.clear();
    char buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    // fread returns 0 both at the end of the file and on an error; only ferror tells them apart,
    // and it must be asked before the close.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: scan_calls NAME[,NAME...] FILE...\n");
        return 2;
    }
    std::vector<check::call_name> names;
    for (std::string list = argv[1]; !list.empty();) {
        const std::size_t comma = list.find(',');
        names.push_back({list.substr(0, comma), -1});
        // For "a,b" the first pass takes a and leaves b; the second finds no comma, takes the rest
        // and empties the list, which ends the loop.
        list = comma == std::string::npos ? "" : list.substr(comma + 1);
    }
    check::source_scanner scanner(names);
    printer out;
    out.names = &names;
    std::string bytes;
    int status = 0;
    for (int k = 2; k < argc; ++k) {
        if (!read_file(argv[k], bytes)) {
            std::fprintf(stderr, "scan_calls: cannot read %s\n", argv[k]);
            // An unreadable file does not stop the run: the others are still scanned, and the exit
            // status tells that the output is incomplete.
            status = 1;
            continue;
        }
        out.path = argv[k];
        scanner.scan(bytes, out);
    }
    return status;
}
