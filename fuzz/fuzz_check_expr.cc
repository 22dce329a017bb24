// The checker's constant evaluator, printf format parser, globs and ignore
// rules on arbitrary bytes: no crash, no undefined behaviour, and answers
// that hold together.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/constant_expr.h"
#include "check/format_string.h"
#include "check/glob.h"
#include "check/ignore_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);

    for (const check::eval_mode mode : {check::eval_mode::expression, check::eval_mode::directive}) {
        check::c_value v;
        std::string why;
        const bool ok = check::evaluate_text(in, nullptr, v, why, mode);
        if (!ok && why.empty()) std::abort();
        if (ok && check::c_value::of(v.type, v.bits).bits != v.bits) std::abort();  // held as its type holds it
        if (ok && mode == check::eval_mode::directive && v.type != check::c_value::long_t &&
            v.type != check::c_value::ulong_t)
            std::abort();
    }

    const check::parsed_format f = check::parse_format(in);
    for (const check::conversion& c : f.conversions)
        if (c.offset + c.length > size || in[c.offset] != '%') std::abort();
    for (const check::format_problem& p : f.problems)
        if (p.offset >= size || p.message.empty()) std::abort();
    // A call that passes exactly what the text takes fits it.
    const std::vector<std::optional<check::arg_kind>> exact(f.arguments.begin(), f.arguments.end());
    if (f.complete && !check::match_arguments(f, in, exact).empty()) std::abort();
    std::vector<std::optional<check::arg_kind>> one_more = exact;
    one_more.push_back(check::arg_kind::int_);
    if (f.complete && check::match_arguments(f, in, one_more).empty()) std::abort();

    // The first line a pattern, the rest a path; both short, as real ones are.
    const std::size_t nl = in.find('\n');
    const std::string_view pattern = in.substr(0, std::min<std::size_t>(nl, 200));
    const std::string_view path = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1, 400);
    (void)check::glob_match(pattern, path);
    (void)check::glob_match_whole(pattern, path, true);

    const check::ignore_rules rules = check::ignore_rules::parse(in.substr(0, 2000), "base");
    check::ignore_stack stack;
    stack.push(rules);
    (void)stack.ignored(std::string("base/") + std::string(path), false);
    (void)stack.ignored(path, true);
    return 0;
}
