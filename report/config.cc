#include "report/config.h"

#include <cerrno>

#include "platform/text_stream.h"

namespace report {
namespace {

void read_line_into(platform::text_reader& in, std::string& line) {
    std::string_view text;
    // A NUL ends a configuration line, so the echo and the open agree.
    if (in.read_line(text)) line.assign(text.substr(0, text.find('\0')));
}

}  // namespace

config read_config(platform::path_lookup& paths, platform::console& out) {
    config cfg;
    platform::text_reader in;
    // Only a file that is not there is no configuration; one that is there
    // but cannot be opened is not read past. A FIFO or a device is refused
    // without waiting on it.
    if (!in.open(paths, "STR_MOD.CFG", true)) {
        if (errno == platform::NOT_REGULAR)
            cfg.problem = config_problem::not_regular;
        else if (errno != ENOENT)
            cfg.problem = config_problem::unreadable;
    } else {
        in.set_line_limit(CONFIG_LINE_LIMIT);
        read_line_into(in, cfg.line1);
        read_line_into(in, cfg.string_dir);
        read_line_into(in, cfg.source_dir);
        if (in.failed())
            cfg.problem = config_problem::unreadable;
        else if (in.too_long())
            cfg.problem = config_problem::line_too_long;
    }
    out.print("VORDAX v%s - checks a C source against its string file\r\n\r\n", VERSION);
    return cfg;
}

std::int16_t to_int16(std::string_view text) {
    std::size_t i = 0;
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (i < text.size() && space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::uint32_t value = 0;  // kept modulo 65536, so it never overflows
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = (value * 10u + static_cast<std::uint32_t>(text[i] - '0')) & 0xFFFFu;
    if (negative) value = (0x10000u - value) & 0xFFFFu;
    return static_cast<std::int16_t>(value);
}

std::string upper_case(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

run_parameters parse_command_line(const config& cfg, int argc, const char* const* argv) {
    run_parameters run;
    run.source_path = cfg.source_dir + "BBS.C";
    run.string_path = cfg.string_dir + "MODS.STR";
    if (argc > 1) run.source_path = cfg.source_dir + upper_case(argv[1]);
    if (argc > 2) run.string_path = cfg.string_dir + upper_case(argv[2]);
    if (argc > 3) run.file_no = to_int16(argv[3]);
    return run;
}

}  // namespace report
