#include "report/scan.h"

#include <cstring>
#include <vector>

#include "platform/text_stream.h"

namespace report {
namespace {

constexpr const char* REPORT_FILE = "STR_DUPE.RPT";
constexpr const char* RULE = "-----------------------------------------------------\n";

// Line numbers are kept in 32 bits, unsigned, to keep the pairs small: exact
// up to 4,294,967,295 lines.
struct ref {
    std::int16_t text_no;
    std::uint32_t line_no;
};

// Lists, for each text number from 1 up, the lines that use it, in the order
// found. The pairs are grouped once by a counting sort, so the cost is the
// number of pairs plus the highest text number.
void write_cross_reference(platform::text_writer& rpt, const std::vector<ref>& refs, std::int16_t highest) {
    std::vector<std::int32_t> first(static_cast<std::size_t>(highest) + 2, 0);
    for (const ref& r : refs) ++first[static_cast<std::size_t>(r.text_no) + 1];
    for (std::size_t s = 1; s < first.size(); ++s) first[s] += first[s - 1];
    std::vector<std::uint32_t> lines(refs.size());
    std::vector<std::int32_t> fill(first.begin(), first.end() - 1);
    for (const ref& r : refs) lines[static_cast<std::size_t>(fill[static_cast<std::size_t>(r.text_no)]++)] = r.line_no;

    rpt.write("List of strings and thier respective C lines\n");
    rpt.write(" \n");
    for (std::int32_t s = 1; s <= highest; ++s) {
        const std::int32_t begin = first[static_cast<std::size_t>(s)], end = first[static_cast<std::size_t>(s) + 1];
        if (begin == end) continue;
        rpt.put_number(s, 4);
        rpt.write("> ");
        for (std::int32_t k = begin; k < end; ++k) {
            rpt.put_number(lines[static_cast<std::size_t>(k)]);
            rpt.put(' ');
        }
        rpt.put('\n');
    }
    rpt.write(RULE);
}

// The console's "\b\b\b\b%4.4d" line counter, printed for every line: its
// digits are kept as text and counted up in place.
class line_counter {
public:
    void redraw(platform::console& out) const { out.write_raw(std::string_view(text_, size_)); }
    void count() {
        std::size_t k = size_;
        while (k > 4 && text_[k - 1] == '9') text_[--k] = '0';
        if (k > 4) {
            ++text_[k - 1];
        } else {  // all nines: one digit more
            text_[4] = '1';
            text_[size_++] = '0';
        }
    }

private:
    char text_[24] = {'\b', '\b', '\b', '\b', '0', '0', '0', '0'};
    std::size_t size_ = 8;
};

// The console's two lines for a file the run cannot use.
void report_error(platform::console& out, const char* what, std::string_view name) {
    out.write("ERROR!\r\n\r\n");
    out.print("  Could not %s %.*s file\r\n", what, static_cast<int>(name.size()), name.data());
}

}  // namespace

std::string call_pattern(std::int16_t file_no) { return "get_stringx(" + std::to_string(file_no) + ","; }

bool match_line(std::string_view line, std::string_view pattern, std::int16_t& text_no) {
    const std::size_t at = line.find(pattern);
    if (at == std::string_view::npos) return false;
    std::string_view number = line.substr(at + pattern.size());
    number = number.substr(0, number.find(')'));
    text_no = to_int16(number);
    return true;
}

int scan_and_report(const run_parameters& run, platform::path_lookup& paths, platform::console& out,
                    string_store::store& store) {
    platform::text_writer rpt;
    if (!rpt.open_append(paths, REPORT_FILE)) {
        report_error(out, "open", REPORT_FILE);
        return EXIT_NO_REPORT;
    }
    platform::text_reader src;
    if (!src.open(paths, run.source_path)) {
        report_error(out, "open", run.source_path);
        return EXIT_NO_SOURCE;
    }
    rpt.print("File opened for compare: %s\n", run.source_path.c_str());

    const std::string pattern = call_pattern(run.file_no);
    const std::string missing_head =
        "No string in " + std::string(run.string_path.c_str()) + " for get_stringx(" + std::to_string(run.file_no) + ",";
    std::int64_t line_no = 0, missing = 0;  // never wrap, whatever the source
    std::int16_t highest = 0;
    std::vector<ref> refs;
    line_counter counter;
    src.watch_for(pattern);
    out.write("Reading: 0000");
    while (!src.eof()) {
        counter.redraw(out);
        std::string_view line;
        if (!src.read_line(line)) break;
        ++line_no;
        counter.count();

        std::int16_t text_no;
        if (!src.may_hold_needle() || !match_line(line, pattern, text_no)) continue;
        if (*store.fetch_string(run.file_no, text_no) == '\0') {
            ++missing;
            // "No string in %s for get_stringx(%d,%d) in C line %d.\n", by hand.
            rpt.write(missing_head);
            rpt.put_number(text_no);
            rpt.write_raw(") in C line ");
            rpt.put_number(line_no);
            rpt.write(".\n");
        } else {
            refs.push_back({text_no, static_cast<std::uint32_t>(line_no)});
            if (text_no >= highest) highest = text_no;
        }
    }

    if (missing != 0)
        rpt.print("Total Lines without strings: %lld\n", static_cast<long long>(missing));
    else
        rpt.print("No string file lines missing for %s.\n", run.source_path.c_str());
    rpt.write(RULE);
    if (!refs.empty()) write_cross_reference(rpt, refs, highest);

    src.close();
    if (!rpt.close()) {
        report_error(out, "write", REPORT_FILE);
        return EXIT_NO_REPORT;
    }
    return EXIT_DONE;
}

}  // namespace report
