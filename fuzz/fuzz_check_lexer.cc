// The checker's lexer, call finder and constant evaluator on arbitrary
// bytes: no crash, no undefined behaviour, and the same findings however
// the work is shared out.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "check/constant_expr.h"
#include "check/session.h"

namespace {

std::string run(std::string_view source, std::size_t workers) {
    check::session_options opts;
    opts.calls.push_back({"fetch_main_string", 0});
    opts.keep_uses = true;
    opts.jobs = static_cast<unsigned>(workers);
    check::bound_file b;
    b.file_no = 4;
    b.path = "MODS.STR";
    b.texts = {"one", "", "three", "one"};
    platform::host os;
    check::session s(os, opts, [](const std::string&) {});
    s.bind(b);
    // The input twice, as two files, so names defined in one reach the other.
    s.check_sources({{"a.c", std::string(source)}, {"b.c", std::string(source)}});
    const std::uint32_t lines = 1 + static_cast<std::uint32_t>(std::count(source.begin(), source.end(), '\n'));
    for (const char* path : {"a.c", "b.c"})
        for (const check::report_line& f : s.findings_of(path))
            if (f.line > lines) std::abort();
    std::string out;
    s.write(check::output_format::json, false, [&out](std::string_view piece) { out.append(piece); });
    s.write(check::output_format::text, false, [&out](std::string_view piece) { out.append(piece); });
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view source(reinterpret_cast<const char*>(data), size);

    check::c_lexer lx(source);
    const char* last = source.data();
    for (check::token t = lx.next(); t.kind != check::tok::end; t = lx.next()) {
        if (t.at < last || t.end < t.at || t.end > source.data() + size) std::abort();
        last = t.at;
        if (t.kind != check::tok::newline && t.text.empty()) std::abort();
    }
    std::int64_t value = 0;
    std::string why;
    if (!check::evaluate_text(source, nullptr, value, why) && why.empty()) std::abort();

    if (run(source, 1) != run(source, 2)) std::abort();
    return 0;
}
