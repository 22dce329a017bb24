// The checker's lexer, call finder and constant evaluator on arbitrary
// bytes: no crash, no undefined behaviour, and the same findings however
// the work is shared out.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "check/c_lexer.h"
#include "check/constant_expr.h"
#include "check/session.h"
#include "check/source_scan.h"

namespace {

// The findings as JSON and text; with keep_uses off, as text only (the
// JSON's cross-reference needs the uses), and by the quick ways that
// keeping uses turns off.
std::string run(std::string_view source, std::size_t workers, bool keep_uses = true) {
    check::session_options opts;
    opts.calls.push_back({"fetch_main_string", 0});
    opts.keep_uses = keep_uses;
    opts.jobs = static_cast<unsigned>(workers);
    check::bound_file b;
    b.file_no = 4;
    b.path = "MODS.STR";
    // 5 and 6 for format-mismatch; ten and more, so that an octal read as decimal names another text.
    b.texts = {"one", "", "three", "one", "%s has %d%%", "%n", "seven", "eight", "nine", "ten", "eleven", "twelve"};
    opts.report_unused_suppressions = true;
    platform::host os;
    check::session s(os, opts, [](const std::string&) {});
    s.bind(b);
    // The input twice, as two files, so names defined in one reach the other.
    s.check_sources({{"a.c", std::string(source)}, {"b.c", std::string(source)}});
    // Lines end at LF, CR LF or a lone CR.
    std::uint32_t lines = 1;
    for (std::size_t k = 0; k < source.size(); ++k)
        lines += source[k] == '\n' || (source[k] == '\r' && (k + 1 == source.size() || source[k + 1] != '\n'));
    for (const char* path : {"a.c", "b.c"})
        for (const check::report_line& f : s.findings_of(path))
            if (f.line > lines) std::abort();
    std::string out;
    if (keep_uses) s.write(check::output_format::json, false, [&out](std::string_view piece) { out.append(piece); });
    std::string text;
    s.write(check::output_format::text, false, [&text](std::string_view piece) { text.append(piece); });
    return keep_uses ? out + text : text;
}

// Everything the scanner reports, as text.
// heads: the same with each definition as its name and kind only, which
// is all a sink that wants no bodies gets.
struct recorder : check::scan_sink {
    std::string out, heads;
    bool bodies = true;
    void add(const std::string& s) {
        out += s;
        heads += s;
    }
    void call(const check::call_site& c) override {
        const check::position at = c.where();
        add("c" + std::to_string(at.line) + ":" + std::to_string(at.column) + "/" + std::to_string(c.arg_count) + "\n");
    }
    bool wants_body(std::string_view) override { return bodies; }
    void define(check::definition d) override {
        out += "d" + d.name + "=" + d.body + "(" + d.params + ")\n";
        heads += "d" + d.name + "/" + std::to_string(d.kind) + "\n";
    }
    void undefine(std::string_view name, std::uint32_t line) override {
        add("u" + std::string(name) + std::to_string(line) + "\n");
    }
    void comment(std::string_view text, check::position at) override {
        add("k" + std::to_string(at.line) + ":" + std::to_string(at.column) + ":" + std::to_string(text.size()) + "\n");
    }
};

// Every pre-filter finds the same.
void every_prefilter_agrees(std::string_view source) {
    const std::vector<check::call_name> names = {{"get_stringx", -1}, {"fetch_main_string", 0}};
    std::string first, first_heads;
    const auto blocks = check::every_block_check();
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        check::source_scanner scanner(names);
        scanner.use_block_check(blocks[k]);
        recorder r;
        scanner.scan(source, r);
        if (k == 0) first = r.out, first_heads = r.heads;
        else if (r.out != first) std::abort();
        // Passing #define bodies without tokens changes nothing else.
        recorder bare;
        bare.bodies = false;
        scanner.scan(source, bare);
        if (bare.heads != first_heads) std::abort();
    }
}

// The fast reads give what the exact ones give, under every byte search:
// a word against next(), and the rest of a line against its tokens, from
// the start and after each of the first few line ends.
void fast_reads_agree(std::string_view source) {
    const auto searches = check::every_byte_search();
    std::vector<const char*> starts = {source.data()};
    for (std::size_t k = 0; k < source.size() && starts.size() < 8; ++k)
        if (source[k] == '\n' || source[k] == '#') starts.push_back(source.data() + k + 1);
    for (const char* from : starts) {
        check::c_lexer tokens(source);
        tokens.line_mode(true);
        tokens.restore({std::max(from, tokens.begin()), false});
        const check::token first = tokens.next();
        check::c_lexer::line_rest want;
        for (check::token t = first; t.kind != check::tok::end && t.kind != check::tok::newline; t = tokens.next()) {
            if (!want.first) want.first = t.at;
            want.last_end = t.end;
        }
        for (const check::byte_searches* search : searches) {
            check::c_lexer lx(source);
            lx.use_searches(*search);
            lx.line_mode(true);
            lx.restore({std::max(from, lx.begin()), false});
            const check::token w = lx.next_word();
            if (w.kind != first.kind || w.at != first.at || w.end != first.end || w.text != first.text) std::abort();
            lx.restore({std::max(from, lx.begin()), false});
            const check::c_lexer::line_rest got = lx.skip_line_rest();
            if (got.first != want.first || got.last_end != want.last_end || lx.cursor() != tokens.cursor()) std::abort();
        }
    }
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

    every_prefilter_agrees(source);
    fast_reads_agree(source);
    const std::string full = run(source, 1);
    if (full != run(source, 2)) std::abort();
    // The quick ways find what the full ones find.
    if (!full.ends_with(run(source, 1, false))) std::abort();
    return 0;
}
