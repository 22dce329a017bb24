// The names a source tree defines: object-like #defines and enumerators,
// gathered from every scanned file, and their values on demand. A name
// defined more than once with different values is ambiguous.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "check/constant_expr.h"

namespace check {

// One definition as written. An enumerator's value is its base expression
// (empty: 0) plus offset, which counts the enumerators since the last
// explicit value.
struct definition {
    enum kind_t : std::uint8_t { define, function_macro, enumerator } kind = define;
    std::string name;
    std::string body;
    std::int64_t offset = 0;
    std::uint32_t path = 0;  // index into the caller's list of paths
    std::uint32_t line = 0;
    // Defined inside "#ifndef NAME" (or "#if !defined(NAME)") of its own name:
    // a fallback that a --define of the name overrides.
    bool is_default = false;
    std::string params;  // function_macro: parameter names joined by ',', "..." when variadic
};

class constant_table : public name_resolver {
public:
    // paths: names for the path indices in definitions (for messages).
    explicit constant_table(const std::vector<std::string>* paths = nullptr) : paths_(paths) {}

    void add(definition d);
    bool resolve(std::string_view name, c_value& value, std::string& why) override;
    std::size_t size() const { return defs_.size(); }

private:
    struct outcome {
        enum state_t : std::uint8_t { busy, known, none } state = busy;
        std::int64_t value = 0;
        std::string why;
    };
    bool resolve_int64(std::string_view name, std::int64_t& value, std::string& why);
    bool value_of(const definition& d, std::int64_t& value, std::string& why);
    std::string place(const definition& d) const;

    const std::vector<std::string>* paths_;
    std::unordered_map<std::string, std::vector<definition>> defs_;
    std::unordered_map<std::string, outcome> memo_;
    int depth_ = 0;
};

}  // namespace check
