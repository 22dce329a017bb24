/*
 * Finds the string literal under an offset in C source and rewrites string and listing files
 * whole. literal_in_call works on one line: it scans for the literal, checks what stands around
 * it, then has decoded turn its escapes into bytes. Both rewrite functions resolve the final
 * target, fill a temporary beside it, carry over the old file's attributes and only then commit.
 * rewrite_string_file also reads the temporary back through the store and compares it before the
 * swap. Failures come back as an empty optional or false, with the reason in why.
 */
#include "tools/strtool/text_edits.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/replace_file.h"
#include "string_store/kit.h"

namespace strtool {
namespace {

// Serves two tests in literal_in_call: a word byte touching the opening quote marks a prefix, as
// in L"x", and one before the open parenthesis marks a name.
bool word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// Gives -1 for a byte that is not a hex digit, so callers test for >= 0 before using the value.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value of the literal body between its quotes; false for an escape we
// do not take (universal names, a value past a byte).
bool decoded(std::string_view body, std::string& out, std::string& why) {
    // Appends to out as it goes, so after a failure out may hold part of the text; literal_in_call
    // then drops it.
    for (std::size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        // literal_in_call steps over a backslash and the byte after it as a pair, so a body it
        // passes never ends in a lone backslash and why needs no message here.
        if (++i == body.size()) return false;
        c = body[i];
        switch (c) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'v': out += '\v'; break;
            case '\\': case '\'': case '"': case '?': out += c; break;
            case 'x': {
                unsigned v = 0;
                std::size_t n = 0;
                while (i + 1 < body.size() && hex_digit(body[i + 1]) >= 0 && n < 3) {
                    v = v * 16 + static_cast<unsigned>(hex_digit(body[++i]));
                    ++n;
                }
                // \x41 gives 4 * 16 + 1 = 65. A \x with no digit after it is refused, and so is
                // \x100, which is 256.
                if (n == 0 || v > 0xFF) {
                    why = "the literal has a hex escape this tool does not take";
                    return false;
                }
                out += static_cast<char>(v);
                break;
            }
            default:
                if (c >= '0' && c <= '7') {
                    unsigned v = static_cast<unsigned>(c - '0');
                    // Takes at most two more octal digits after the first: \101 goes 1, 8, 65, and
                    // in \1012 the 2 is left as plain text. \400 comes to 256 and is refused
                    // below.
                    for (int n = 1; n < 3 && i + 1 < body.size() && body[i + 1] >= '0' && body[i + 1] <= '7'; ++n)
                        v = v * 8 + static_cast<unsigned>(body[++i] - '0');
                    if (v > 0xFF) {
                        why = "the literal has an octal escape past a byte";
                        return false;
                    }
                    out += static_cast<char>(v);
                } else {
                    why = std::string("the literal has an escape \\") + c + " this tool does not take";
                    return false;
                }
        }
    }
    return true;
}

}  // namespace

std::optional<literal_arg> literal_in_call(std::string_view source, std::size_t offset, std::string& why) {
    // An offset past the end counts as the end of the source, which keeps the searches and the
    // substr below in range.
    if (offset > source.size()) offset = source.size();
    std::size_t line_begin = source.rfind('\n', offset == 0 ? 0 : offset - 1);
    line_begin = line_begin == std::string_view::npos || offset == 0 ? 0 : line_begin + 1;
    if (offset > 0 && source[offset - 1] == '\n') line_begin = offset;
    std::size_t line_end = source.find('\n', offset);
    if (line_end == std::string_view::npos) line_end = source.size();
    const std::string_view line = source.substr(line_begin, line_end - line_begin);
    const std::size_t at = offset - line_begin;
    // The literals of the line, left to right, past comments and characters.
    std::size_t begin = std::string_view::npos, end = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') break;
        if (c == '/' && i + 1 < line.size() && line[i + 1] == '*') {
            const std::size_t close = line.find("*/", i + 2);
            if (close == std::string_view::npos) break;
            // Lands on the closing slash; the loop's own increment then moves past it.
            i = close + 1;
            continue;
        }
        // Character constants are walked like strings, so the quote in '"' does not open a
        // literal.
        if (c != '"' && c != '\'') continue;
        std::size_t j = i + 1;
        while (j < line.size() && line[j] != c) j += line[j] == '\\' ? 2 : 1;
        if (j >= line.size()) break;  // not closed on this line
        // Both quotes and the position just after the closing one count as inside. In f("ab") the
        // quotes are at 2 and 5, so offsets 2 to 6 match.
        if (c == '"' && i <= at && at <= j + 1) {
            begin = i;
            end = j + 1;
            break;
        }
        i = j;
    }
    if (begin == std::string_view::npos) {
        why = "no string literal here";
        return std::nullopt;
    }
    if (begin > 0 && word_byte(line[begin - 1])) {
        why = "a wide or prefixed literal is not a text";
        return std::nullopt;
    }
    auto skip_back = [&](std::size_t k) {
        while (k > 0 && (line[k - 1] == ' ' || line[k - 1] == '\t')) --k;
        return k;
    };
    // The neighbours are looked for past spaces and tabs on this line only.
    std::size_t after = end;
    while (after < line.size() && (line[after] == ' ' || line[after] == '\t')) ++after;
    const std::size_t before = skip_back(begin);
    if ((after < line.size() && line[after] == '"') || (before > 0 && line[before - 1] == '"')) {
        why = "the literal is one of several joined together";
        return std::nullopt;
    }
    // An argument: "(" or "," before it, ")" or "," after it, and a "(" still
    // open after a name before it.
    if (before == 0 || (line[before - 1] != '(' && line[before - 1] != ',') || after >= line.size() ||
        (line[after] != ')' && line[after] != ',')) {
        why = "the literal is not an argument of a call";
        return std::nullopt;
    }
    int depth = 0;
    std::size_t open = std::string_view::npos;
    // Walks back from the literal, skipping parenthesis pairs already closed. In f(g(1), "x") the
    // ) raises depth to 1, the ( of g lowers it to 0, and the ( of f is the open one.
    for (std::size_t k = begin; k-- > 0;) {
        if (line[k] == ')') ++depth;
        else if (line[k] == '(' && depth > 0) --depth;
        else if (line[k] == '(') {
            open = k;
            break;
        }
    }
    const std::size_t name_end = open == std::string_view::npos ? 0 : skip_back(open);
    if (open == std::string_view::npos || name_end == 0 || !word_byte(line[name_end - 1])) {
        why = "the literal is not an argument of a call";
        return std::nullopt;
    }
    literal_arg lit;
    // begin and end were columns in the line; the caller gets offsets in the whole source, with
    // end one past the closing quote.
    lit.begin = line_begin + begin;
    lit.end = line_begin + end;
    if (!decoded(line.substr(begin + 1, end - begin - 2), lit.value, why)) return std::nullopt;
    // Checked after decoding, so \n, \12 and \0 written as escapes are caught as well. A listing
    // gives each text one line, and the store is handed texts as C strings, which stop at a NUL.
    if (lit.value.find('\n') != std::string::npos || lit.value.find('\0') != std::string::npos) {
        why = "a text cannot hold a line feed or a NUL";
        return std::nullopt;
    }
    return lit;
}

std::string listing_text(std::int32_t record_length, const std::vector<std::string>& texts) {
    std::string out = "#length " + std::to_string(record_length) + "\n";
    // Records are numbered from 1, and empty texts keep their line: length 80 with texts A and ""
    // gives "#length 80", then 1, tab, A, then 2, tab.
    for (std::size_t k = 0; k < texts.size(); ++k) out += std::to_string(k + 1) + "\t" + texts[k] + "\n";
    return out;
}

bool rewrite_string_file(platform::host& os, const std::string& dos_name, std::int32_t record_length,
                         const std::vector<std::string>& texts, std::string& why) {
    constexpr std::int16_t SLOT = 0;
    string_store::store_kit kit(os);
    std::string target;
    bool exists = false;
    struct stat old;
    // A name that to_host turns into an empty string is used as it stands.
    const std::string host = kit.paths.to_host(dos_name);
    if (!platform::resolve_final(os, host.empty() ? dos_name : host, target, exists, old)) {
        why = "cannot follow " + dos_name + ": " + platform::reason(errno);
        return false;
    }
    // old is looked at only when exists is true; a new file has no attributes to check.
    if (exists && !S_ISREG(old.st_mode)) {
        why = dos_name + " is not a regular file";
        return false;
    }
    if (exists && old.st_nlink > 1) {
        why = dos_name + " has " + std::to_string(old.st_nlink) + " hard links, which would keep the old records";
        return false;
    }
    // The length is written as one header byte, so 255 is the most it can hold.
    if (record_length < 1 || record_length > 255) {
        why = "a record length of " + std::to_string(record_length) + " cannot be written";
        return false;
    }
    // A text may have at most record_length - 1 bytes: 79 for records of 80. All texts are checked
    // before any file is created.
    for (std::size_t k = 0; k < texts.size(); ++k)
        if (texts[k].size() > static_cast<std::size_t>(record_length - 1)) {
            why = "text " + std::to_string(k + 1) + " does not fit the " + std::to_string(record_length) +
                  "-byte records of " + dos_name;
            return false;
        }
    platform::file_replacement next(os);
    if (!next.create(target, ".strtool-")) {
        why = "cannot create a temporary file beside " + dos_name + ": " + platform::reason(errno);
        return false;
    }
    const std::string& temp = next.temp_path();
    const unsigned char header[3] = {0xFF, 0xFF, static_cast<unsigned char>(record_length)};
    // The header goes in first, through the descriptor; the store then opens the same temporary by
    // its path.
    bool ok = os.write_all(next.fd(), header, 3) && kit.store.open_string_file(SLOT, nullptr, temp.c_str(), 1) == 0;
    // Empty texts are skipped, except the last, which is stored so that the writing reaches the
    // last record number. For A, "", B, "" records 1, 3 and 4 are stored.
    for (std::size_t k = 0; ok && k < texts.size(); ++k)
        if (!texts[k].empty() || k + 1 == texts.size())
            ok = kit.store.store_string(SLOT, static_cast<std::int16_t>(k + 1), texts[k].c_str());
    // Runs after a failed write too, and frees the slot before it is opened again for reading.
    kit.store.close_string_files();
    // Read back whole before the swap.
    std::vector<std::string> back;
    ok = ok && kit.store.open_string_file(SLOT, nullptr, temp.c_str(), 0) == 0 &&
         kit.store.record_length(SLOT) == record_length && kit.store.read_all_strings(SLOT, back);
    kit.store.close_string_files();
    while (ok && back.size() < texts.size()) back.emplace_back();
    // A shorter result was padded with empty texts above, so missing records at the end match only
    // empty texts. Extra records or any differing byte fail the comparison.
    ok = ok && back == texts;
    if (!ok) {
        why = "could not write " + dos_name;
        return false;
    }
    // Done before commit, so the new file already has the old one's attributes when it takes the
    // name. With no old file, nullptr is passed.
    if (!next.take_attributes(exists ? &old : nullptr)) {
        why = "cannot give the new " + dos_name + " the owner, group and mode of the old one (" +
              platform::reason(errno) + ")";
        return false;
    }
    if (!next.commit()) {
        why = "could not put the new " + dos_name + " in place (" + platform::reason(errno) + ")";
        return false;
    }
    return true;
}

bool rewrite_text_file(platform::host& os, const std::string& host_path, std::string_view bytes, std::string& why) {
    std::string target;
    bool exists = false;
    struct stat old;
    if (!platform::resolve_final(os, host_path, target, exists, old)) {
        why = "cannot follow " + host_path + ": " + platform::reason(errno);
        return false;
    }
    platform::file_replacement next(os);
    if (!next.create(target, ".strtool-")) {
        why = "cannot create a temporary file beside " + host_path + ": " + platform::reason(errno);
        return false;
    }
    // The order matters: || stops at the first step that fails, so commit is reached only after
    // all bytes are written and the attributes set.
    if (!os.write_all(next.fd(), bytes.data(), bytes.size()) || !next.take_attributes(exists ? &old : nullptr) ||
        !next.commit()) {
        why = "could not write " + host_path + ": " + platform::reason(errno);
        return false;
    }
    return true;
}

}  // namespace strtool
