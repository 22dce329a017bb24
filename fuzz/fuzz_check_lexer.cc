// The checker's lexer, call finder and constant evaluator on arbitrary
// bytes: no crash, no undefined behaviour, and the same findings however
// the work is shared out.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "check/checker.h"
#include "check/constant_expr.h"
#include "check/formats.h"

namespace {

std::string run(std::string_view source, std::size_t workers) {
    check::options opts;
    opts.calls.push_back({"fetch_main_string", 0});
    opts.cross_reference = true;
    check::bound_file b;
    b.file_no = 4;
    b.path = "MODS.STR";
    b.texts = {"one", "", "three", "one"};
    check::checker c(opts, {b});
    std::vector<std::unique_ptr<check::worker>> ws;
    for (std::size_t k = 0; k < workers; ++k) ws.push_back(c.make_worker());
    // The input twice, as two files, so names defined in one reach the other.
    std::vector<check::file_result> results(2);
    c.scan(0, source, *ws[0], results[0]);
    c.scan(1, source, *ws[workers - 1], results[1]);
    const check::result r = c.finish({"a.c", "b.c"}, results, ws, 0);
    const std::uint32_t lines = 1 + static_cast<std::uint32_t>(std::count(source.begin(), source.end(), '\n'));
    for (const check::finding& f : r.findings)
        if (f.line > lines) std::abort();
    return check::format_json(r, c.bindings()) + check::format_text(r, false);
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
