// What the editor asks, answered from one checker session over the
// workspace: a whole check at the start (and when the bindings change), then
// each edit is an update of its file, which judges again only the files
// whose calls depend on what it changed. Where calls end and where their
// arguments lie come from a scan of our own over the file asked about (the
// session keeps only where a call starts); values come from the session, as
// a call at that place sees them.
#include "tools/strtool/lsp_backend.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "check/checker.h"
#include "check/glob.h"
#include "check/session.h"
#include "platform/binary_file.h"
#include "platform/directory_walk.h"
#include "platform/dos_path.h"
#include "platform/random.h"
#include "platform/text_stream.h"
#include "platform/whole_file.h"
#include "string_store/listing.h"
#include "string_store/string_store.h"
#include "tools/strtool/check_settings.h"
#include "tools/strtool/text_edits.h"

namespace strtool {
namespace {

using json = nlohmann::json;

// These two names tie three places together: commands() announces them, code_actions() puts them
// in the actions it offers, and execute() compares against them when the client sends one back.
constexpr const char* ADD_TEXT = "strtool.addText";
constexpr const char* MOVE_LITERAL = "strtool.moveLiteral";

// The store's last error as words: ": reason", or "" when it has none.
std::string because(const string_store::store& store) {
    // A zero system code gives an empty string, so callers can append the result to a message
    // without testing it first.
    const int e = store.error().system;
    return e != 0 ? ": " + platform::reason(e) : std::string();
}

// Digits count too, so a number under the cursor is one word just as a name is; callers that want
// only names also test the first byte for a digit. '$' is taken as part of a name.
bool word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// Line starts of a text, for byte offsets as lines and columns.
class line_table {
public:
    // A "\r\n" pair ends one line, not two: in "a\r\nb" the '\r' at 1 is passed over because '\n'
    // follows, and the '\n' at 2 starts the next line at 3, giving {0, 3}. A lone '\r' ends a line
    // as well. The leading 0 means even an empty text has one line.
    explicit line_table(std::string_view text) {
        starts_.push_back(0);
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')))
                starts_.push_back(i + 1);
    }
    lsp::point at(std::size_t offset) const {
        const auto it = std::upper_bound(starts_.begin(), starts_.end(), offset) - 1;
        return lsp::point{static_cast<std::uint32_t>(it - starts_.begin()),
                          static_cast<std::uint32_t>(offset - *it)};
    }
    // The byte offset of a point; past its line, the line's end is not known here, so the caller clamps.
    std::size_t offset(lsp::point p, std::size_t size) const {
        // A line the text does not have maps to the end of the text, so a stale position from the
        // client still gives an offset usable in substr().
        if (p.line >= starts_.size()) return size;
        return std::min(size, starts_[p.line] + p.column);
    }
    // SIZE_MAX marks a line the text does not have; callers either test for it or take the minimum
    // with the text's size before using it as an offset.
    std::size_t start(std::uint32_t line) const { return line < starts_.size() ? starts_[line] : SIZE_MAX; }

private:
    std::vector<std::size_t> starts_;
};

// One call as written: byte offsets in its file.
struct call_place {
    // An index into the call list the scanner was given, which is calls_. It means nothing once
    // calls_ is replaced, so rebuild() drops the kept indexes.
    std::uint32_t callee = 0;
    // For a complete call whose ')' is found, end lies one past it; otherwise it stays at the end
    // of the last argument recorded, or of the name when there is none.
    std::size_t name_begin = 0, name_end = 0, end = 0;
    // Counts the arguments as written, while args keeps only the first two; compare this with the
    // number a call should have before trusting args.
    std::size_t arg_count = 0;
    bool complete = true;
    // An argument without tokens keeps begin and end at 0 and an empty text. resolve() takes the
    // empty text as a call it cannot value.
    struct arg {
        std::size_t begin = 0, end = 0;
        std::string text;
    } args[2];
};

struct file_index {
    std::vector<call_place> calls;
    std::vector<check::definition> definitions;
};

// Turns the scanner's pointers into byte offsets. They are measured from the start of text_, so
// the sink must be built over the very view that is handed to scan(), as scan_into() does.
class index_sink : public check::scan_sink {
public:
    index_sink(std::string_view text, file_index& out) : text_(text), out_(out) {}
    void call(const check::call_site& site) override {
        const char* base = text_.data();
        call_place c;
        c.callee = site.name;
        c.name_begin = static_cast<std::size_t>(site.name_at - base);
        // The scanner's site is used only for where the name starts; its end is found by running
        // over the word bytes that follow.
        c.name_end = c.name_begin;
        while (c.name_end < text_.size() && word_byte(text_[c.name_end])) ++c.name_end;
        c.arg_count = site.arg_count;
        c.complete = site.complete;
        // The furthest byte known to belong to the call. It starts at the name's end so that a
        // call without arguments still has a place from which to look for its ')'.
        std::size_t last = c.name_end;
        for (std::size_t k = 0; k < std::min<std::size_t>(site.arg_count, 2); ++k) {
            const auto& toks = site.args[k];
            // Skipped before front() and back(), which need at least one token.
            if (toks.empty()) continue;
            c.args[k].begin = static_cast<std::size_t>(toks.front().at - base);
            c.args[k].end = static_cast<std::size_t>(toks.back().end - base);
            c.args[k].text = check::join_tokens(toks);
            last = std::max(last, c.args[k].end);
        }
        if (site.arg_count > 2) {
            const auto& toks = site.args[1];
            if (!toks.empty()) last = std::max(last, static_cast<std::size_t>(toks.back().end - base));
        }
        c.end = last;
        if (c.complete) {
            // Looking from the end of the last argument passes over any parentheses inside the
            // arguments. In "msg(12)" the argument ends at 6, the ')' is found at 6, and end
            // becomes 7.
            const std::size_t close = text_.find(')', last);
            if (close != std::string_view::npos) c.end = close + 1;
        }
        out_.calls.push_back(std::move(c));
    }
    void define(check::definition d) override { out_.definitions.push_back(std::move(d)); }

private:
    std::string_view text_;
    file_index& out_;
};

// A text as a hint shows it: at most width characters, "..." when cut.
std::string shortened(const std::string& text, std::size_t width) {
    // Width is counted in UTF-8 characters, not bytes, and a cut is made only where a character
    // starts, so a multi-byte character is not split.
    std::size_t chars = 0, at = 0;
    std::vector<std::size_t> cuts;  // where each character starts
    while (at < text.size()) {
        cuts.push_back(at);
        const auto b = static_cast<unsigned char>(text[at]);
        // The high bits of the first byte give the length: 110 is two bytes, 1110 three, 11110
        // four. A stray continuation byte counts as one character of one byte, so the loop moves
        // forward on malformed text too.
        at += b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
        ++chars;
    }
    if (chars <= width) return text;
    // Room for the three dots comes out of the width: at width 10 a longer text keeps 7 characters
    // and gains "...". Since there are more than width characters here, cuts[keep] exists.
    const std::size_t keep = width > 3 ? width - 3 : width;
    return text.substr(0, cuts[keep]) + "...";
}

// Puts a backslash before each byte that Markdown could read as markup, so that "A_B" goes out as
// "A\_B" and a text from a string file is shown as it is stored.
std::string markdown_escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::string_view("\\`*_[]<>|#").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// A listing's texts and the line (from 1) of each record, from its bytes.
bool read_listing_text(std::string_view bytes, std::vector<std::string>& texts, std::vector<std::size_t>& line_of,
                       std::int32_t& record_length, std::string& why) {
    // One parser takes the lines in turn, as it carries the record length and line count from one
    // to the next. On a bad line the outputs may be partly filled; the caller must drop them when
    // this returns false.
    string_store::listing_parser parser;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t end = bytes.find('\n', at);
        // The last line may lack its line feed; it then runs to the end of the bytes, and the step
        // to end + 1 finishes the loop.
        if (end == std::string_view::npos) end = bytes.size();
        const auto got = parser.take(bytes.substr(at, end - at));
        if (got == string_store::listing_parser::BAD) {
            why = parser.error().message;
            return false;
        }
        if (got == string_store::listing_parser::RECORD) {
            const auto k = static_cast<std::size_t>(parser.rec_no()) - 1;
            if (texts.size() <= k) {
                texts.resize(k + 1);
                line_of.resize(k + 1);
            }
            texts[k] = std::string(parser.text());
            line_of[k] = parser.line_no();
        }
        at = end + 1;
    }
    record_length = parser.record_length();
    return true;
}

// State is built in three steps that must run in order: configure() sets opts_, calls_ and
// configured_binds_; bind() works out binds_, bound_ and listings_ from them; rebuild() hands
// bound_ to a new session. Questions are then answered from the session and from per-file caches
// over source_text(), which prefers an open buffer to the disk. Whoever changes a file's bytes
// must call forget() for it, or offsets from the old bytes are used on the new ones.
class check_backend : public lsp::backend {
public:
    check_backend(platform::host& os, lsp_settings settings) : os_(os), settings_(std::move(settings)) {}

    std::string start(const std::string& root) override {
        // Trailing slashes are cut because under_root() and shown() add their own; the size test
        // leaves a root of "/" as it is.
        root_ = root.empty() ? "." : root;
        while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
        std::string trouble = configure();
        // Must follow configure(), whose binds it reads, and precede rebuild(), which takes what
        // it bound. Trouble in either is only reported: the session is made all the same.
        const std::string more = bind();
        if (!trouble.empty() && !more.empty()) trouble += "; ";
        trouble += more;
        rebuild();
        return trouble;
    }

    std::vector<std::string> watched() const override {
        std::vector<std::string> globs = {"**/*.{c,h,C,H}", "**/STR_MOD.CFG", "**/MODS.STR", "**/strtool.toml"};
        if (session_)
            for (const check::bound_file& b : session_->bindings()) globs.push_back("**/" + b.path.substr(b.path.rfind('/') + 1));
        return globs;
    }

    std::vector<std::string> commands() const override { return {ADD_TEXT, MOVE_LITERAL}; }

    // Opening is the same as a first change: from here on the buffer stands in for the file on
    // disk.
    void opened(const std::string& path, std::string_view text) override { changed(path, text); }
    void changed(const std::string& path, std::string_view text) override {
        // Without a session there is nothing to update, so a change that comes before start() is
        // dropped and not kept.
        if (!session_) return;
        std::string& buffer = open_[path];
        buffer = std::string(text);
        // The kept index, line table and names hold results from the old bytes, so they go before
        // anything asks about the file again.
        forget(path);
        // The document itself is due whether or not the update lists it among the files it judged
        // again.
        due_.insert(path);
        // A source costs one update. A listing holds the texts calls are judged against, so a
        // change there binds and checks everything again.
        if (check::is_c_source(path)) updated(session_->update(path, &buffer));
        else if (is_listing(path)) rebind();  // a listing's buffer holds the texts now
    }
    void closed(const std::string& path) override {
        // The buffer goes first: from_disk() and bind() below must see the file as it is on disk,
        // and bind() would otherwise still find the listing's buffer here.
        open_.erase(path);
        forget(path);
        due_.erase(path);
        if (session_ && check::is_c_source(path)) from_disk(path);
        else if (session_ && is_listing(path)) rebind();
    }
    // Nothing is left to do on a save, as changed() has already given the session the buffer.
    void saved(const std::string&) override {}
    void files_changed(const std::vector<std::string>& paths) override {
        if (!session_) return;
        // One path that is not a C source is enough to start over, since settings and bindings
        // bear on the whole tree. Sources in the same list need no step of their own then: the new
        // session reads them afresh.
        bool again = false;
        for (const std::string& p : paths) {
            if (!check::is_c_source(p)) again = true;  // a string file, a listing, STR_MOD.CFG
        }
        if (again) {
            (void)configure();
            (void)bind();
            rebuild();
            return;
        }
        for (const std::string& p : paths) {
            if (open_.count(p)) continue;  // the buffer is what counts
            forget(p);
            from_disk(p);
        }
    }

    // Answers for open documents only, and only those that became due since the last call. Calling
    // it uses up due_, so the result must be delivered: a second call straight after returns
    // nothing.
    std::map<std::string, std::vector<lsp::finding>> findings() override {
        std::map<std::string, std::vector<lsp::finding>> out;
        for (const std::string& path : due_) {
            if (!open_.count(path)) continue;
            // The entry is made before anything is known to go in it. A document whose last
            // finding has gone is thus returned with an empty list and not left out.
            std::vector<lsp::finding>& list = out[path];
            // The ignore globs are written relative to the config's directory, so the path is made
            // relative to config_root_, not to the workspace root.
            const std::string rel = below_root(config_root_, path);
            if (std::any_of(ignored_.begin(), ignored_.end(), [&](const std::string& g) { return check::glob_match(g, rel); }))
                continue;  // a path the config ignores: check reports nothing there either
            for (const check::report_line& f : session_->findings_of(path)) {
                if (f.line == 0) continue;
                lsp::finding lf;
                // The session counts lines and columns from 1, the protocol's points from 0. An
                // empty span at this point is the fallback when the scan has no call starting
                // there.
                const lsp::point from{f.line - 1, f.column - 1};
                lf.where = {from, from};
                // The session knows only where the call starts; our own index widens the span to
                // the whole call, from its name through its ')'.
                if (const call_place* c = call_at_start(path, f.line, f.column)) {
                    const line_table& lines = lines_of(path);
                    lf.where = {lines.at(c->name_begin), lines.at(c->end)};
                }
                const check::rule_info& info = check::info(f.what);
                lf.code = info.id;
                // A level set by the user wins over the rule's own. A value below 0, or from
                // LEVEL_OFF up, is not a severity that can be shown, and the rule's own level is
                // used.
                const std::int8_t set = opts_.levels[static_cast<std::size_t>(f.what)];
                const check::level lvl = set >= 0 && set < check::LEVEL_OFF ? static_cast<check::level>(set) : info.lvl;
                lf.level = lvl == check::level::note    ? lsp::severity::information
                           : lvl == check::level::error ? lsp::severity::error
                                                        : lsp::severity::warning;
                lf.message = f.message;
                lf.data = {{"file_no", f.file_no}, {"text_no", f.text_no}};
                list.push_back(std::move(lf));
            }
        }
        due_.clear();
        return out;
    }

    std::optional<lsp::hover_text> hover(const std::string& path, lsp::point at) override {
        // When calls are nested, this is the innermost one that holds the position.
        const call_place* c = call_around(path, at);
        if (!c) return std::nullopt;
        const line_table& lines = lines_of(path);
        const lsp::point start = lines.at(c->name_begin);
        // Both numbers are set or neither is. Even without them the names that could be valued are
        // in r.names and are listed below.
        const resolved r = resolve(path, *c);
        std::string md = "**" + markdown_escaped(call_text(*c)) + "**\n\n";
        if (r.file_no >= 0 && r.text_no >= 0) {
            const check::bound_file* b = binding(r.file_no);
            const std::string place = "text " + std::to_string(r.text_no) + " of " +
                                      (b ? "`" + b->path + "`" : "file " + std::to_string(r.file_no));
            // Null when the file is unreadable or the number lies past its last record; together
            // with an empty record this is shown as "No text", with the place still named.
            const std::string* text = text_of(r.file_no, r.text_no);
            if (text && !text->empty()) md += "\"" + markdown_escaped(*text) + "\" (" + place + ")\n\n";
            else md += "No text: " + place + "\n\n";
        }
        for (const std::string& line : r.names) md += "`" + line + "`\n\n";
        if (r.file_no >= 0 && r.text_no >= 0) {
            const std::uint32_t n = session_->use_count(r.file_no, r.text_no);
            md += "Used by " + std::to_string(n) + (n == 1 ? " call" : " calls") + "\n\n";
        }
        // The finding is matched by the start of the call's name, the place the session reports it
        // at, and only the first one there is shown.
        for (const check::report_line& f : session_->findings_of(path))
            if (f.line == start.line + 1 && f.column == start.column + 1) {
                md += "**" + std::string(check::info(f.what).id) + "**: " + markdown_escaped(f.message) + "\n";
                break;
            }
        while (!md.empty() && md.back() == '\n') md.pop_back();
        return lsp::hover_text{md, {start, lines.at(c->end)}};
    }

    std::vector<lsp::inlay_hint> inlay_hints(const std::string& path, lsp::span range, std::size_t width) override {
        std::vector<lsp::inlay_hint> out;
        const file_index& idx = index_of(path);
        const line_table& lines = lines_of(path);
        for (const call_place& c : idx.calls) {
            const lsp::point end = lines.at(c.end);
            // The hint sits after the ')', so a call that spans lines is judged by the line it
            // ends on, not the one it starts on. Both ends of the range count as inside.
            if (end.line < range.start.line || end.line > range.end.line) continue;
            const resolved r = resolve(path, c);
            // A hint needs texts that were really read: with an unbound or unreadable file, "(no
            // text 12)" would say more than is known.
            if (r.file_no < 0 || r.text_no < 0 || !binding(r.file_no) || !binding(r.file_no)->readable) continue;
            const std::string* text = text_of(r.file_no, r.text_no);
            lsp::inlay_hint h;
            h.at = end;
            if (text && !text->empty()) {
                // Two characters of the width go to the quotes: at width 30 the text gets 28. The
                // tooltip below carries the text uncut.
                h.label = "\"" + shortened(*text, width >= 2 ? width - 2 : width) + "\"";
                h.tooltip = *text;
            } else {
                h.label = "(no text " + std::to_string(r.text_no) + ")";
            }
            out.push_back(std::move(h));
        }
        return out;
    }

    std::vector<lsp::place> definition(const std::string& path, lsp::point at) override {
        // The word decides the way taken: a number leads to the text in a listing, a name to where
        // the name is defined.
        const std::string name = word_at(path, at);
        std::vector<lsp::place> out;
        if (name.empty()) return out;
        if (name[0] >= '0' && name[0] <= '9') {
            // The number leads to the text's line when a listing is bound.
            const call_place* c = call_around(path, at);
            if (!c) return out;
            const resolved r = resolve(path, *c);
            const auto l = listings_.find(r.file_no);
            // line_of exists only for bindings that are listings, as a binary string file has no
            // line to go to. A number past its end is a record the listing does not reach.
            if (r.text_no < 1 || l == listings_.end() || static_cast<std::size_t>(r.text_no) > l->second.line_of.size())
                return out;
            const std::size_t line = l->second.line_of[static_cast<std::size_t>(r.text_no) - 1];
            if (line == 0) return out;
            out.push_back({l->second.host, line_span(l->second.host, static_cast<std::uint32_t>(line - 1))});
            return out;
        }
        for (const check::definition_info& d : session_->definition_of(name)) {
            // What remains must have a line in a file to go to, and be able to stand for a number,
            // which a function-like macro's bare name does not.
            if (d.command_line || d.kind == check::definition::function_macro || d.line == 0) continue;
            const std::string_view text = source_text(d.path);
            const line_table& lines = lines_of(d.path);
            std::size_t from = lines.start(d.line - 1);
            if (from == SIZE_MAX) continue;
            // Only the definition's line is known here, so the name is searched for from the start
            // of that line, passing over hits inside longer words. For ID in "enum { ID_MAX, ID
            // };" the hit at 7 is followed by '_' and rejected, and the one at 15 is taken.
            std::size_t col = text.find(name, from);
            while (col != std::string_view::npos &&
                   ((col > 0 && word_byte(text[col - 1])) ||
                    (col + name.size() < text.size() && word_byte(text[col + name.size()]))))
                col = text.find(name, col + 1);
            // When the name is not found as a word, the start of the definition's line is used
            // instead.
            if (col == std::string_view::npos) col = from;
            out.push_back({d.path, {lines.at(col), lines.at(col + name.size())}});
        }
        return out;
    }

    std::vector<lsp::place> references(const std::string& path, lsp::point at, bool) override {
        std::vector<lsp::place> out;
        const call_place* c = call_around(path, at);
        if (!c) return out;
        // The numbers are copied out here, and c is not used again: forget() in the loop below may
        // drop the very index it points into.
        const resolved r = resolve(path, *c);
        if (r.file_no < 0 || r.text_no < 0) return out;
        // The files that use the text, each scanned for where its calls lie.
        std::vector<std::string> users = session_->users_of(r.file_no, r.text_no);
        // Sorted by path so that the answer comes in the same order each time.
        std::sort(users.begin(), users.end());
        for (const std::string& use_path : users) {
            const file_index& idx = index_of(use_path);
            const line_table& lines = lines_of(use_path);
            for (const call_place& uc : idx.calls) {
                // A file in the list also has calls for other texts, so each call is valued at its
                // own line and kept only when both numbers agree. Different spellings of the same
                // number match this way.
                const resolved u = resolve(use_path, uc);
                if (u.file_no == r.file_no && u.text_no == r.text_no)
                    out.push_back({use_path, {lines.at(uc.name_begin), lines.at(uc.end)}});
            }
            if (!open_.count(use_path)) forget(use_path);  // a whole tree's calls are not kept
        }
        return out;
    }

    std::vector<lsp::completion_item> completion(const std::string& path, lsp::point at) override {
        std::vector<lsp::completion_item> out;
        const std::string_view text = source_text(path);
        const line_table& lines = lines_of(path);
        // Cursor positions are turned into byte offsets and kept within the text, so the backward
        // scan below can index text directly.
        const std::size_t cursor = lines.offset(at, text.size());
        const std::size_t line_begin = lines.start(at.line) == SIZE_MAX ? cursor : lines.start(at.line);
        // The innermost "(" still open before the cursor on this line, and the commas after it.
        int depth = 0, commas = 0;
        std::size_t open = SIZE_MAX;
        // Walks back from the byte before the cursor to the line's start; testing before the
        // decrement keeps i from wrapping at 0.
        for (std::size_t i = cursor; i-- > line_begin;) {
            const char ch = text[i];
            // Going backwards, a ')' opens a nested group and its '(' closes it. In
            // "get_stringx((4), " the comma at the end is counted, "(4)" raises depth to 1 and
            // lowers it again, and the next '(' is the call's, with commas at 1.
            if (ch == ')') ++depth;
            else if (ch == '(' && depth > 0) --depth;
            else if (ch == '(') {
                open = i;
                break;
            } else if (ch == ',' && depth == 0) ++commas;
        }
        if (open == SIZE_MAX) return out;
        // Blanks between the name and its '(' are allowed.
        std::size_t name_end = open;
        while (name_end > line_begin && (text[name_end - 1] == ' ' || text[name_end - 1] == '\t')) --name_end;
        std::size_t name_begin = name_end;
        while (name_begin > line_begin && word_byte(text[name_begin - 1])) --name_begin;
        const std::string_view name = text.substr(name_begin, name_end - name_begin);
        const check::call_name* callee = nullptr;
        for (const check::call_name& c : calls_)
            if (c.name == name) callee = &c;
        if (!callee) return out;
        // The callee decides which argument is the text number: the first when its file is fixed,
        // so no comma may precede the cursor, else the second, after exactly one comma.
        std::int64_t file_no = callee->fixed_file;
        if (callee->fixed_file >= 0) {
            if (commas != 0) return out;
        } else {
            if (commas != 1) return out;
            const std::size_t comma = text.find(',', open);
            // The file argument may be a name or an expression; the session values it as it stands
            // on this line. If it cannot, there is no telling whose texts to offer.
            const auto value = session_->value_at(path, at.line + 1, text.substr(open + 1, comma - open - 1));
            if (!value) return out;
            file_no = *value;
        }
        // The range is tested on the 64-bit value, before the cast, so a large number cannot be
        // narrowed into a valid file number.
        const check::bound_file* b = file_no >= 0 && file_no < check::FILE_COUNT ? binding(static_cast<std::int32_t>(file_no)) : nullptr;
        if (!b) return out;
        const std::map<std::int64_t, std::set<std::string>>& named = text_names(static_cast<std::int32_t>(file_no));
        for (std::size_t k = 0; k < b->texts.size() && k < static_cast<std::size_t>(check::MAX_TEXT_NO); ++k) {
            // An empty record has no text to choose, though its number still counts: k + 1 stays
            // the record's own number.
            if (b->texts[k].empty()) continue;
            const std::string n = std::to_string(k + 1);
            lsp::completion_item item;
            item.label = n + " " + shortened(b->texts[k], 60);
            item.detail = "text " + n + " of " + b->path;
            item.insert = n;
            // The text comes first in what the client filters on, so a text can be found by typing
            // its words as well as its number.
            item.filter = b->texts[k] + " " + n;
            // The name the tree already calls this text by, when it has just one.
            const auto name = named.find(static_cast<std::int64_t>(k + 1));
            // With two or more names for one number there is no saying which is meant, and the
            // plain number is inserted.
            if (name != named.end() && name->second.size() == 1) {
                item.insert = *name->second.begin();
                item.label = item.insert + " (" + n + ") " + shortened(b->texts[k], 60);
                item.filter = b->texts[k] + " " + item.insert + " " + n;
            }
            char sort[8];
            // Clients sort these as strings, where "10" would come before "2"; padded with zeros,
            // "00002" comes before "00010" and the items stay in record order.
            std::snprintf(sort, sizeof sort, "%05zu", k + 1);
            item.sort = sort;
            out.push_back(std::move(item));
        }
        return out;
    }


    std::vector<lsp::code_action> code_actions(const std::string& path, lsp::span range,
                                               const std::vector<lsp::diagnostic_context>& diagnostics) override {
        std::vector<lsp::code_action> out;
        // The file and text numbers already offered. Two calls to the same missing text, or one
        // finding met in both passes below, give one action.
        std::set<std::pair<std::int32_t, std::int32_t>> offered;
        // fixes is the index of the client's diagnostic the action answers, or nothing when the
        // finding was met only by its line.
        auto offer = [&](std::int32_t file_no, std::int32_t text_no, std::optional<std::size_t> fixes) {
            const check::bound_file* b = binding(file_no);
            // The same limits execute() checks, so that an action is not offered only to be
            // refused when it is chosen.
            if (!b || !b->readable || text_no < 1 || text_no > check::MAX_TEXT_NO) return;
            if (!offered.insert({file_no, text_no}).second) return;
            lsp::code_action a;
            a.title = "Add text " + std::to_string(text_no) + " to " + b->path;
            a.preferred = true;
            if (fixes) a.fixes.push_back(*fixes);
            a.run = lsp::command{a.title, ADD_TEXT, json::array({{{"file_no", file_no}, {"text_no", text_no}}})};
            out.push_back(std::move(a));
        };
        const std::vector<check::report_line> found = session_->findings_of(path);
        // This pass comes before the one by line because the first offer wins: only here is there
        // a diagnostic for the action to be tied to.
        for (std::size_t k = 0; k < diagnostics.size(); ++k) {
            if (diagnostics[k].code != "missing-text") continue;
            const lsp::point p = diagnostics[k].where.start;
            for (const check::report_line& f : found)
                if (f.what == check::rule::missing_text && f.line == p.line + 1 && f.column == p.column + 1)
                    offer(f.file_no, f.text_no, k);
        }
        // Findings the client did not send along, on the lines asked about.
        for (const check::report_line& f : found) {
            if (f.what != check::rule::missing_text || f.line == 0) continue;
            if (f.line - 1 < range.start.line || f.line - 1 > range.end.line) continue;
            offer(f.file_no, f.text_no, std::nullopt);
        }
        // A literal argument under the cursor can become a text of the bound file.
        std::string why;
        const std::string_view text = source_text(path);
        const auto lit = literal_in_call(text, lines_of(path).offset(range.start, text.size()), why);
        // Without a readable bound file, or a call that can name its texts, there is nowhere to
        // move the literal, and the action is left out.
        if (lit && target_file()) {
            const line_table& lines = lines_of(path);
            lsp::code_action a;
            a.title = "Move this literal to a new text";
            a.kind = "refactor.extract";
            const lsp::point from = lines.at(lit->begin), to = lines.at(lit->end);
            // The literal goes along as it is written in the source. move_literal() compares it
            // with what stands there when the command comes back, as the document may have been
            // edited in between.
            a.run = lsp::command{a.title, MOVE_LITERAL,
                                 json::array({{{"path", path},
                                               {"line", from.line},
                                               {"from", from.column},
                                               {"to", to.column},
                                               {"literal", std::string(text.substr(lit->begin, lit->end - lit->begin))}}})};
            out.push_back(std::move(a));
        }
        return out;
    }

    lsp::command_outcome execute(const std::string& name, const json& arguments) override {
        lsp::command_outcome done;
        if (name == MOVE_LITERAL) return move_literal(arguments);
        if (name != ADD_TEXT || !arguments.is_array() || arguments.empty() || !arguments[0].is_object()) {
            done.ok = false;
            done.message = name + " takes one {file_no, text_no} argument";
            return done;
        }
        const json& a = arguments[0];
        // A missing number becomes -1, which the range check below turns into an error message.
        const std::int64_t file_no = a.value("file_no", std::int64_t{-1});
        const std::int64_t text_no = a.value("text_no", std::int64_t{-1});
        const check::bound_file* b =
            file_no >= 0 && file_no < check::FILE_COUNT ? binding(static_cast<std::int32_t>(file_no)) : nullptr;
        // The checks are done on the 64-bit values, before the casts further down make them
        // smaller.
        if (!b || text_no < 1 || text_no > check::MAX_TEXT_NO) {
            done.ok = false;
            done.message = "no string file is bound to file number " + std::to_string(file_no) +
                           ", or text " + std::to_string(text_no) + " is out of range";
            return done;
        }
        std::string text = a.contains("text") && a["text"].is_string() ? a["text"].get<std::string>()
                                                                         : "TODO text " + std::to_string(text_no);
        std::string why;
        if (listings_.count(static_cast<std::int32_t>(file_no))) {
            // A listing is the editor's to change: the line goes through the client.
            const auto edit = listing_edit(static_cast<std::int32_t>(file_no), static_cast<std::int32_t>(text_no), text, why);
            if (!edit) {
                done.ok = false;
                done.message = why;
            } else {
                // Nothing is written or bound again here. Once the client has applied the edit to
                // the open listing, changed() binds it anew.
                done.edits.push_back(*edit);
                done.message = "Added text " + std::to_string(text_no) + " to " + b->path + ": \"" + text + "\"";
            }
            return done;
        }
        if (!add_text(static_cast<std::int16_t>(file_no), static_cast<std::int16_t>(text_no), text, why)) {
            done.ok = false;
            done.message = why;
        } else {
            // Worded before rebuild() below, because b points into the session that it replaces.
            done.message = "Added text " + std::to_string(text_no) + " to " + b->path + ": \"" + text + "\"";
        }
        // The string file is read again, and every open document judged against it.
        (void)bind();
        // Done after a failed write too: if the record was refused because it holds text by now,
        // the new session knows that text. bind() must come first, as rebuild() uses up the
        // bindings it is given.
        rebuild();
        return done;
    }

private:
    // The string file a moved literal goes to: the lowest file number bound
    // to a readable file, and the call that names its texts.
    struct target {
        // Points into the session's bindings, so a target does not outlive the next rebuild().
        const check::bound_file* file = nullptr;
        std::string call;  // "get_stringx(4, " or "msg(" for a call with a fixed file
    };
    // A call whose file is fixed to the one chosen is preferred, as it needs no file argument;
    // else the first call that takes one is used. Should the configured calls all be fixed to
    // other files, there is no way to name the text and the result is empty.
    std::optional<target> target_file() const {
        const check::bound_file* best = nullptr;
        for (const check::bound_file& b : session_->bindings())
            if (b.readable && (!best || b.file_no < best->file_no)) best = &b;
        if (!best) return std::nullopt;
        for (const check::call_name& c : calls_)
            if (c.fixed_file == best->file_no) return target{best, c.name + "("};
        for (const check::call_name& c : calls_)
            if (c.fixed_file < 0) return target{best, c.name + "(" + std::to_string(best->file_no) + ", "};
        return std::nullopt;
    }

    lsp::command_outcome move_literal(const json& arguments) {
        lsp::command_outcome done;
        // Failure is the starting point, so each early return below only has to give its message;
        // ok is set once the text has its place.
        done.ok = false;
        // Anything but a non-empty array becomes a null value here, which the shape check refuses
        // along with a wrong object. After that check the reads below have the types they ask for.
        const json a = arguments.is_array() && !arguments.empty() ? arguments[0] : json();
        if (!a.is_object() || !a.contains("path") || !a["path"].is_string() || !a.contains("literal") ||
            !a["literal"].is_string() || !a.contains("line") || !a["line"].is_number_unsigned() ||
            !a.contains("from") || !a["from"].is_number_unsigned() || !a.contains("to") || !a["to"].is_number_unsigned()) {
            done.message = std::string(MOVE_LITERAL) + " takes one {path, line, from, to, literal} argument";
            return done;
        }
        const std::string path = a["path"];
        const lsp::point from{a["line"].get<std::uint32_t>(), a["from"].get<std::uint32_t>()};
        const lsp::point to{from.line, a["to"].get<std::uint32_t>()};
        const std::string_view text = source_text(path);
        const line_table& lines = lines_of(path);
        const std::size_t begin = lines.offset(from, text.size()), end = lines.offset(to, text.size());
        std::string why;
        const auto lit = literal_in_call(text, begin, why);
        // The literal found now must have the same start, end and spelling as the one offered. Any
        // difference means the document has changed, and replacing by the old columns would
        // overwrite other code.
        if (!lit || lit->begin != begin || lit->end != end || text.substr(begin, end - begin) != a["literal"].get<std::string>()) {
            done.message = "the literal is no longer where it was: nothing was changed";
            return done;
        }
        const auto t = target_file();
        if (!t) {
            done.message = "no readable string file is bound";
            return done;
        }
        // Records the session sees as free. The choice may be out of date for a file on disk, so
        // add_text() looks at the record again before it writes.
        const std::vector<std::int32_t> free = session_->free_records(t->file->file_no);
        if (free.empty()) {
            done.message = t->file->path + " has no free record";
            return done;
        }
        const std::int32_t text_no = free.front();
        const std::string shown_path = t->file->path;
        const bool listing = listings_.count(t->file->file_no) > 0;
        if (listing) {
            // For a listing the new line and the replaced literal travel in one answer, and the
            // client applies both.
            const auto edit = listing_edit(t->file->file_no, text_no, lit->value, why);
            if (!edit) {
                done.message = why;
                return done;
            }
            done.edits.push_back(*edit);
        } else if (!add_text(t->file->file_no, static_cast<std::int16_t>(text_no), lit->value, why)) {
            // Returning here leaves the literal in the source: it is replaced by a call only once
            // the text behind that call has been written.
            done.message = why;
            return done;
        }
        done.ok = true;
        done.message = "Moved the literal to text " + std::to_string(text_no) + " of " + shown_path;
        // With file 4 and record 17 the literal becomes "get_stringx(4, 17)"; t->call already
        // holds everything up to the text number.
        done.edits.push_back({path, {from, to}, t->call + std::to_string(text_no) + ")"});
        // Kept for last, as t->file points into the session this replaces. A listing is bound
        // again when the client's edit comes back through changed().
        if (!listing) rebind();
        return done;
    }

    bool is_listing(const std::string& path) const {
        for (const auto& [file_no, l] : listings_)
            if (l.host == path) return true;
        return false;
    }

    // rebuild() empties bound_, so a new session needs a fresh bind() before it. Trouble is not
    // reported from here; the binding is marked unreadable instead.
    void rebind() {
        (void)bind();
        rebuild();
    }

    // A whole line of a file, as a span.
    lsp::span line_span(const std::string& path, std::uint32_t line) {
        const std::string_view text = source_text(path);
        const line_table& lines = lines_of(path);
        // A line the text does not have gives SIZE_MAX, which the minimum turns into an empty span
        // at the end of the text. The line's ending is left out of the span, so a replaced line
        // keeps its "\n" or "\r\n".
        const std::size_t from = std::min(lines.start(line), text.size());
        std::size_t to = from;
        while (to < text.size() && text[to] != '\n' && text[to] != '\r') ++to;
        return {lines.at(from), lines.at(to)};
    }

    // The edit that gives text_no of a bound listing its text: its own line
    // when the listing lists it empty, else a line at the end.
    std::optional<lsp::file_edit> listing_edit(std::int32_t file_no, std::int32_t text_no, const std::string& text,
                                               std::string& why) {
        // The file number must be that of a bound listing, which both callers check first; at()
        // would throw otherwise, and binding() is used below without a test.
        const listing_file& l = listings_.at(file_no);
        const std::string* now = text_of(file_no, text_no);
        if (now && !now->empty()) {
            why = "text " + std::to_string(text_no) + " of " + binding(file_no)->path + " holds a text already";
            return std::nullopt;
        }
        // A listing is read line by line, so a line feed within the text would split its record in
        // two.
        if (text.find('\n') != std::string::npos || text.find('\0') != std::string::npos) {
            why = "a text cannot hold a line feed or a NUL";
            return std::nullopt;
        }
        // One byte of each record is kept back: 80-byte records take 79 bytes of text. The size is
        // in bytes, so accented or other multi-byte characters use up more than one each.
        if (l.record_length < 1 || text.size() > static_cast<std::size_t>(l.record_length - 1)) {
            why = "the text does not fit the " + std::to_string(l.record_length) + "-byte records of " + binding(file_no)->path;
            return std::nullopt;
        }
        const std::string line = std::to_string(text_no) + "\t" + text;
        const auto k = static_cast<std::size_t>(text_no) - 1;
        // A record listed without text has its line replaced, so the listing does not end up with
        // two lines for one number.
        if (k < l.line_of.size() && l.line_of[k] > 0)
            return lsp::file_edit{l.host, line_span(l.host, static_cast<std::uint32_t>(l.line_of[k] - 1)), line};
        const std::string_view bytes = source_text(l.host);
        const lsp::point end = lines_of(l.host).at(bytes.size());
        // A last line without its line feed is ended first: after "7\tBye" the edit inserts
        // "\n8\tHello\n", where otherwise the two records would run together.
        return lsp::file_edit{l.host, {end, end}, (bytes.empty() || bytes.back() == '\n' ? "" : "\n") + line + "\n"};
    }

    // resolve() sets both numbers together or leaves both at -1; names may hold entries in either
    // case.
    struct resolved {
        std::int32_t file_no = -1, text_no = -1;
        std::vector<std::string> names;  // "NAME = value", for each name argument
    };

    // A new session over the whole workspace, the open buffers in place of their files.
    void rebuild() {
        // A copy, since opts_ is needed again for the next session.
        check::session_options o = opts_;
        o.roots = {root_};
        o.keep_for_updates = true;
        session_ = std::make_unique<check::session>(os_, std::move(o), [](const std::string&) {});
        // The bindings are moved out of bound_, which is why each rebuild() needs a bind() before
        // it: without one the new session would have no texts to judge against.
        for (check::bound_file& b : bound_) session_->bind(std::move(b));
        bound_.clear();  // the session holds the texts
        // This checks the files as they are on disk; the open buffers are laid over them one by
        // one at the end.
        session_->check();
        walk();
        text_names_.clear();
        // The indexes hold positions in calls_, which configure() may have replaced, so they
        // cannot be carried over even for files whose bytes are the same.
        index_.clear();
        named_args_.clear();
        lines_.clear();
        disk_.clear();
        for (auto& [path, text] : open_) {
            due_.insert(path);
            // The reports are not needed, as each open document has just been made due.
            if (check::is_c_source(path)) (void)session_->update(path, &text);
        }
    }

    // What an update judged again: the open documents among it are due.
    void updated(const std::vector<check::file_report>& reports) {
        // An edit can change what a name is worth in files that include it, so the names per text
        // number are worked out again when next asked for.
        text_names_.clear();
        for (const check::file_report& r : reports)
            if (open_.count(r.path)) due_.insert(r.path);
    }

    // A source read from the disk again; one that is gone counts as empty.
    void from_disk(const std::string& path) {
        // Any failure of stat() is taken as the file being gone. Updating it with an empty text
        // removes its calls and definitions from the session's answers.
        struct stat st;
        if (os_.stat(path.c_str(), &st) == 0) {
            updated(session_->update(path, nullptr));
        } else {
            const std::string none;
            updated(session_->update(path, &none));
        }
    }

    // Sources under the root, as the walk finds them.
    void walk() {
        struct pick : platform::walk_filter {
            bool enter(std::string_view) override { return true; }
            bool take(std::string_view f) override { return check::is_c_source(f); }
        } filter;
        // This list serves text_names() alone; the session finds its own files from its roots.
        // Errors of the walk are dropped, so a directory that cannot be read merely adds no names.
        sources_.clear();
        std::vector<platform::walk_error> errors;
        platform::walk_directory(os_, root_, filter, sources_, errors);
    }

    // A DOS name from the settings or STR_MOD.CFG, under the root unless absolute.
    std::string under_root(const std::string& name) const {
        // Either slash at the front makes a name absolute. The rest of the name is not converted
        // here: "data\TEXT.STR" under "/w" gives "/w/data\TEXT.STR", and path_lookup turns that
        // into a host path later.
        if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return name;
        return root_ + "/" + name;
    }

    std::string shown(const std::string& host_path) const {
        // The slash belongs to the prefix: with root "/work" it keeps "/work2/a.c" from being cut.
        const std::string prefix = root_ + "/";
        return host_path.rfind(prefix, 0) == 0 ? host_path.substr(prefix.size()) : host_path;
    }
    // strtool.toml from the workspace upward, the command line over it, as
    // strtool check reads them. A bad one is said and left out: the server
    // goes on with the command line alone rather than refuse the editor.
    std::string configure() {
        option_values cli;
        // Names on the command line are taken relative to the workspace root, not to the directory
        // the server was started in.
        for (const auto& [n, f] : settings_.binds) cli.binds.emplace_back(n, under_root(f));
        cli.calls = settings_.calls;
        if (settings_.config) cli.config = under_root(*settings_.config);
        check_settings loaded;
        std::string why, trouble;
        if (!load_check_settings(os_, cli, root_, loaded, why)) {
            trouble = "strtool lsp: " + why + " (going on without the config)";
            // The settings are replaced as a whole, so nothing half read from a bad config stays
            // behind.
            loaded = defaults_only(cli);
        }
        opts_ = std::move(loaded.opts);
        opts_.jobs = 0;
        opts_.report_unused_suppressions = false;
        // Read from opts_, since loaded.opts has just been moved from. Our own scans use this
        // list, and it is the same one the session gets, so both look for the same calls.
        calls_ = opts_.calls;
        configured_binds_ = std::move(loaded.binds);
        ignored_ = std::move(loaded.merged.ignore_paths);
        config_root_ = loaded.merged.root;
        return trouble;
    }

    // The string files, as strtool check binds them; what went wrong, in words.
    std::string bind() {
        platform::path_lookup paths{os_};
        platform::binary_files files{paths};
        platform::random_source random;
        string_store::store store{files, random};
        std::string trouble;
        // The fallbacks below are added to binds_ only. configured_binds_ stays as it was, so the
        // next bind() looks for STR_MOD.CFG and MODS.STR afresh and follows a change there.
        binds_ = configured_binds_;
        if (binds_.empty()) {
            platform::text_reader cfg;
            if (cfg.open(paths, under_root("STR_MOD.CFG"))) {
                std::string_view line;
                std::string dir;
                // The directory is the file's second line, up to a NUL if it has one. It is joined
                // to the file name as it stands, so it must end in its own separator: "data\"
                // gives "data\MODS.STR". With fewer than two lines it stays empty, and MODS.STR is
                // taken from the root.
                if (cfg.read_line(line) && cfg.read_line(line)) dir = std::string(line.substr(0, line.find('\0')));
                binds_.emplace_back(4, under_root(dir + "MODS.STR"));
            } else {
                struct stat st;
                std::string here;
                // A failed look-up is told apart from a file that does not exist: the first is
                // reported with its reason, the second only as nothing being bound.
                if (!paths.to_host(under_root("MODS.STR"), here))
                    trouble = "strtool lsp: cannot look up " + under_root("MODS.STR") + ": " + platform::reason(errno);
                else if (os_.stat(here.c_str(), &st) == 0)
                    binds_.emplace_back(4, under_root("MODS.STR"));
            }
            if (binds_.empty() && trouble.empty()) trouble = "strtool lsp: no string file bound: no --bind, no STR_MOD.CFG and no MODS.STR in " + root_;
        }
        std::sort(binds_.begin(), binds_.end());
        bound_.clear();
        listings_.clear();
        for (const auto& [file_no, name] : binds_) {
            check::bound_file b;
            b.file_no = file_no;
            // The host path is for showing, for the editor and for reading listings; the store is
            // given the DOS name. If no host path is found, the name itself stands in for it in
            // messages.
            std::string host = paths.to_host(name);
            if (host.empty()) host = name;
            b.path = shown(host);
            // A listing bound in place of a string file is read as text, from
            // its buffer when the editor has it open.
            std::string bytes;
            if (const auto open = open_.find(host); open != open_.end()) {
                bytes = open->second;
            } else {
                platform::file_buffer buffer;
                std::size_t size = 0;
                std::string why;
                if (platform::read_whole_file(os_, host, buffer, size, why)) bytes.assign(buffer.data(), size);
            }
            // Only the first 64 bytes are looked at to tell a listing from a binary string file;
            // substr() takes fewer when there are fewer.
            if (string_store::looks_like_listing(std::string_view(bytes).substr(0, 64))) {
                listing_file l;
                l.host = host;
                std::string why;
                if (read_listing_text(bytes, b.texts, l.line_of, l.record_length, why)) {
                    listings_[file_no] = std::move(l);
                } else {
                    // A listing that cannot be parsed stays bound but unreadable, and the texts
                    // taken before the bad line are cleared, so a half-read listing is not judged
                    // against.
                    b.readable = false;
                    b.texts.clear();
                    if (!trouble.empty()) trouble += "; ";
                    trouble += "strtool lsp: " + b.path + ": " + why;
                }
            } else if (store.open_string_file(file_no, nullptr, name.c_str(), 0) != 0 ||
                !store.read_all_strings(file_no, b.texts)) {
                b.readable = false;
                if (!trouble.empty()) trouble += "; ";
                trouble += "strtool lsp: cannot read string file " + b.path + " (file " + std::to_string(file_no) +
                           ")" + because(store);
            }
            // Added even when it could not be read: its number and path remain known for messages,
            // and those who need the texts test readable.
            bound_.push_back(std::move(b));
        }

        return trouble;
    }

    // Writes one text as strtool put does: through the store, under its
    // lock, read back to be sure. Refuses a record that holds text by now.
    bool add_text(std::int16_t file_no, std::int16_t text_no, const std::string& text, std::string& why) {
        // binds_ holds the names the store opens files by; the path in the binding is the
        // shortened one for messages.
        std::string name;
        for (const auto& [n, file] : binds_)
            if (n == file_no) name = file;
        // Used without a test below, so the file number must be one that is bound; both callers
        // make sure of it.
        const check::bound_file* b = binding(file_no);
        platform::path_lookup paths{os_};
        platform::binary_files files{paths};
        platform::random_source random;
        string_store::store store{files, random};
        std::vector<std::string> texts;
        // The file is read again here and not taken from the session, whose texts date from the
        // last bind() and may be behind what is on disk.
        if (store.open_string_file(file_no, nullptr, name.c_str(), 0) != 0 || !store.read_all_strings(file_no, texts)) {
            why = "cannot read " + b->path + because(store);
            return false;
        }
        // A number past the last record counts as free, so the write may make the file longer.
        if (texts.size() >= static_cast<std::size_t>(text_no) && !texts[static_cast<std::size_t>(text_no) - 1].empty()) {
            why = "text " + std::to_string(text_no) + " of " + b->path + " holds a text already";
            return false;
        }
        // The text goes to the store as a C string, which a NUL would cut short.
        if (text.find('\n') != std::string::npos || text.find('\0') != std::string::npos) {
            why = "a text cannot hold a line feed or a NUL";
            return false;
        }
        // Opened a second time, with 1 for writing, only once the record is known to be free; a
        // refusal up to here has not touched the file.
        if (store.open_string_file(file_no, nullptr, name.c_str(), 1) != 0) {
            why = "cannot open " + b->path + " for writing" + because(store);
            return false;
        }
        const std::int32_t length = store.record_length(file_no);
        // A record of 80 bytes takes at most 79 bytes of text. A length below 1 is refused first,
        // as length - 1 would turn into a huge size.
        if (length < 1 || text.size() > static_cast<std::size_t>(length - 1)) {
            why = "the text does not fit the " + std::to_string(length) + "-byte records of " + b->path;
            return false;
        }
        if (!store.store_string(file_no, text_no, text.c_str())) {
            why = "could not write text " + std::to_string(text_no) + " of " + b->path + because(store);
            return false;
        }
        // The file is opened for reading again and the record compared with what was asked for, so
        // a write that reported success but left something else counts as a failure.
        texts.clear();
        if (store.open_string_file(file_no, nullptr, name.c_str(), 0) != 0 || !store.read_all_strings(file_no, texts) ||
            texts.size() < static_cast<std::size_t>(text_no) || texts[static_cast<std::size_t>(text_no) - 1] != text) {
            why = "could not write text " + std::to_string(text_no) + " of " + b->path;
            return false;
        }
        return true;
    }

    // The pointer leads into the session and lasts only until the next rebuild(). Null stands for
    // a number without a binding, and for no session yet.
    const check::bound_file* binding(std::int32_t file_no) const {
        if (!session_) return nullptr;
        for (const check::bound_file& b : session_->bindings())
            if (b.file_no == file_no) return &b;
        return nullptr;
    }

    // Null means there is no such record to look at, an empty string that the record is there but
    // holds nothing.
    const std::string* text_of(std::int32_t file_no, std::int32_t text_no) const {
        const check::bound_file* b = binding(file_no);
        if (!b || !b->readable || text_no < 1 || static_cast<std::size_t>(text_no) > b->texts.size()) return nullptr;
        return &b->texts[static_cast<std::size_t>(text_no) - 1];
    }


    // A source's bytes: its buffer when open, else the file (read once).
    std::string_view source_text(const std::string& path) {
        // The view points into open_ or disk_. It ends when the buffer changes or forget() or
        // rebuild() runs; reading other files in between does not move it, as map entries stay
        // where they are.
        auto open = open_.find(path);
        if (open != open_.end()) return open->second;
        auto it = disk_.find(path);
        if (it == disk_.end()) {
            platform::file_buffer buffer;
            std::size_t size = 0;
            std::string why, text;
            // A file that cannot be read is kept as an empty text, so it is not tried again until
            // forget() drops it.
            if (platform::read_whole_file(os_, path, buffer, size, why)) text.assign(buffer.data(), size);
            it = disk_.emplace(path, std::move(text)).first;
        }
        return it->second;
    }

    // With the configured --define and --undefine, so an #if goes the way the check takes it.
    void scan_into(const std::vector<check::call_name>& calls, std::string_view text, file_index& idx) const {
        // The order of calls gives each call_place its callee number, so the list passed must be
        // the one that number is later looked up in.
        index_sink sink(text, idx);
        check::source_scanner scanner(calls, check::scan_options{opts_.defines, opts_.undefines});
        scanner.scan(text, sink);
    }

    // The reference, and pointers to calls in it, hold until forget() is called for this path or
    // rebuild() clears the cache.
    const file_index& index_of(const std::string& path) {
        auto it = index_.find(path);
        if (it != index_.end()) return it->second;
        file_index idx;
        scan_into(calls_, source_text(path), idx);
        return index_.emplace(path, std::move(idx)).first->second;
    }

    const line_table& lines_of(const std::string& path) {
        auto it = lines_.find(path);
        if (it == lines_.end()) it = lines_.emplace(path, line_table(source_text(path))).first;
        return it->second;
    }

    // Forgets what was worked out from a file's bytes.
    void forget(const std::string& path) {
        index_.erase(path);
        named_args_.erase(path);
        lines_.erase(path);
        disk_.erase(path);
    }

    // Only what text_names() needs to value the call later, at its own line: the texts of its
    // arguments, without offsets.
    struct named_arg {
        std::string file_arg;  // the file number argument's text ("" for a fixed file)
        std::string name;
        std::uint32_t line = 0;  // from 1
    };

    // The names calls use alone as their text number, per file: small
    // enough to keep for a whole tree.
    const std::vector<named_arg>& named_args_of(const std::string& path) {
        auto it = named_args_.find(path);
        if (it != named_args_.end()) return it->second;
        std::vector<named_arg> found;
        const auto take = [&](const file_index& idx, const line_table& lines) {
            for (const call_place& c : idx.calls) {
                const bool fixed = calls_[c.callee].fixed_file >= 0;
                // A call with a fixed file must have one argument and any other two; with another
                // count there is no telling which argument is the text number.
                if (c.arg_count != (fixed ? 1u : 2u)) continue;
                const std::string& text = c.args[fixed ? 0 : 1].text;
                // Plain numbers have no name to collect, and an argument starting with a
                // parenthesis or an operator is not a name alone.
                if (text.empty() || !word_byte(text[0]) || (text[0] >= '0' && text[0] <= '9')) continue;
                bool one_word = true;
                for (char ch : text) one_word = one_word && word_byte(ch);
                // An expression such as "BASE + 1" fails the word test and is left out: its text
                // is no name to offer for the number. A fixed file's number is stored as digits,
                // so it can be valued like a written argument.
                if (one_word)
                    found.push_back({fixed ? std::to_string(calls_[c.callee].fixed_file) : c.args[0].text, text,
                                     lines.at(c.name_begin).line + 1});
            }
        };
        // An index that is already there is used, but none is made here.
        if (index_.count(path)) {
            take(index_.at(path), lines_of(path));
        } else {
            // Scanned for this and not kept: a whole tree's call list is big.
            const std::string_view text = source_text(path);
            file_index idx;
            scan_into(calls_, text, idx);
            take(idx, line_table(text));
            // Only now may the bytes go, as text is a view of them. An open document has no copy
            // in disk_ to drop.
            if (!open_.count(path)) disk_.erase(path);
        }
        return named_args_.emplace(path, std::move(found)).first->second;
    }

    // Text number -> the names calls on file_no use for it.
    const std::map<std::int64_t, std::set<std::string>>& text_names(std::int32_t file_no) {
        auto it = text_names_.find(file_no);
        if (it != text_names_.end()) return it->second;
        std::map<std::int64_t, std::set<std::string>> out;
        // The set merges the walk's list with the open documents, so a file found in both is
        // counted once and a new, unsaved source is included.
        std::set<std::string> paths(sources_.begin(), sources_.end());
        for (const auto& [path, text] : open_)
            if (check::is_c_source(path)) paths.insert(path);
        for (const std::string& p : paths)
            for (const named_arg& a : named_args_of(p)) {
                // Names are valued at the line of each call, as a macro can have another value
                // elsewhere. A call get_stringx(4, HELLO) where HELLO is 12 adds "HELLO" under 12
                // when file 4 is asked about.
                const auto f = a.file_arg.empty() ? std::optional<std::int64_t>() : session_->value_at(p, a.line, a.file_arg);
                if (!f || *f != file_no) continue;
                if (const auto v = session_->value_at(p, a.line, a.name)) out[*v].insert(a.name);
            }
        return text_names_.emplace(file_no, std::move(out)).first->second;
    }

    // A call's numbers, as the session values them at its place.
    resolved resolve(const std::string& path, const call_place& c) {
        // Starts as unresolved. Each early return below gives back -1 for both numbers, along with
        // any names valued so far, which hover() still shows.
        resolved r;
        const check::call_name& callee = calls_[c.callee];
        const bool fixed = callee.fixed_file >= 0;
        if (c.arg_count != (fixed ? 1u : 2u)) return r;
        const std::uint32_t line = lines_of(path).at(c.name_begin).line + 1;
        // Slot 0 is the file number, slot 1 the text number. A fixed file fills slot 0 in advance,
        // and its only argument then goes to slot 1: msg(12) with file 4 gives {4, 12}.
        std::int64_t values[2] = {callee.fixed_file, -1};
        for (std::size_t k = 0; k < c.arg_count; ++k) {
            const std::string& text = c.args[k].text;
            if (text.empty()) return r;
            const auto v = session_->value_at(path, line, text);
            if (!v) return r;
            values[fixed ? 1 : k] = *v;
            // An argument that starts with a letter, '_' or '$' is worth explaining by its value,
            // including an expression like "BASE + 1"; a bare number is not.
            if (word_byte(text[0]) && !(text[0] >= '0' && text[0] <= '9')) r.names.push_back(text + " = " + std::to_string(*v));
        }
        // Text number 0 passes here, although records start at 1: the call has a number, and
        // text_of() then finds no record for it, so it is shown as having no text.
        if (values[0] < 0 || values[0] >= check::FILE_COUNT || values[1] < 0 || values[1] > check::MAX_TEXT_NO) return r;
        r.file_no = static_cast<std::int32_t>(values[0]);
        r.text_no = static_cast<std::int32_t>(values[1]);
        return r;
    }

    std::string call_text(const call_place& c) const {
        std::string s = calls_[c.callee].name + "(";
        // Only two arguments are kept per call, so further ones are shown as "...".
        for (std::size_t k = 0; k < std::min<std::size_t>(c.arg_count, 2); ++k) s += (k ? ", " : "") + c.args[k].text;
        return s + (c.arg_count > 2 ? ", ...)" : ")");
    }

    // The call whose name starts at line and column (from 1).
    const call_place* call_at_start(const std::string& path, std::uint32_t line, std::uint32_t column) {
        // Findings carry only the start of the call, so it is matched by that point exactly. Line
        // and column must be at least 1, or the subtraction wraps.
        const line_table& lines = lines_of(path);
        for (const call_place& c : index_of(path).calls)
            if (lines.at(c.name_begin) == lsp::point{line - 1, column - 1}) return &c;
        return nullptr;
    }

    // The call whose name or arguments hold at.
    const call_place* call_around(const std::string& path, lsp::point at) {
        const line_table& lines = lines_of(path);
        const std::size_t offset = lines.offset(at, source_text(path).size());
        const call_place* best = nullptr;
        // Of the calls that hold the offset, the one whose name starts last is the innermost: with
        // the cursor on msg in "get_stringx(4, msg(2))", msg is taken. The end is included, so a
        // cursor just behind the ')' still counts.
        for (const call_place& c : index_of(path).calls)
            if (c.name_begin <= offset && offset <= c.end && (!best || c.name_begin > best->name_begin)) best = &c;
        return best;
    }

    std::string word_at(const std::string& path, lsp::point at) {
        const std::string_view text = source_text(path);
        // Grows both ways from the cursor, so a cursor just behind a word finds it as well.
        // Between two bytes that are not part of a word the result is empty.
        std::size_t from = lines_of(path).offset(at, text.size()), to = from;
        while (from > 0 && word_byte(text[from - 1])) --from;
        while (to < text.size() && word_byte(text[to])) ++to;
        return std::string(text.substr(from, to - from));
    }

    // Kept by reference, so the host must outlive the backend.
    platform::host& os_;
    lsp_settings settings_;
    check::session_options opts_;  // from the config and the command line; roots are set per session
    // Until configure() runs, the one call known is get_stringx, with -1 for a file number taken
    // from its first argument.
    std::vector<check::call_name> calls_{{"get_stringx", -1}};
    std::vector<std::pair<std::int16_t, std::string>> configured_binds_;  // host paths
    std::vector<std::string> ignored_;  // the config's ignore globs, from config_root_
    std::string config_root_;
    std::string root_ = ".";
    std::vector<std::pair<std::int16_t, std::string>> binds_;  // as DOS names for the store
    // Filled only between bind() and rebuild(), which moves the contents into the session; look
    // for bindings through binding(), not here.
    std::vector<check::bound_file> bound_;
    struct listing_file {
        std::string host;
        std::vector<std::size_t> line_of;  // the line (from 1) of each record, 0 for none
        std::int32_t record_length = 0;
    };
    std::map<std::int32_t, listing_file> listings_;  // the bindings that are listings, by file number
    // Null until start(); afterwards it is replaced as a whole by rebuild(), which ends the life
    // of every pointer into it.
    std::unique_ptr<check::session> session_;
    std::vector<std::string> sources_;
    std::map<std::string, std::string> open_;  // buffers
    std::set<std::string> due_;                // open documents whose findings may have changed
    std::map<std::string, std::string> disk_;  // files read, until they change
    // The caches by path below and disk_ above belong together: forget() drops a file's entry from
    // each of them at once.
    std::map<std::string, file_index> index_;
    std::map<std::string, std::vector<named_arg>> named_args_;
    std::map<std::int32_t, std::map<std::int64_t, std::set<std::string>>> text_names_;
    std::map<std::string, line_table> lines_;
};

}  // namespace

// Nothing is read from the disk yet; the config, the string files and the sources are first looked
// at in start().
std::unique_ptr<lsp::backend> make_check_backend(platform::host& os, lsp_settings settings) {
    return std::make_unique<check_backend>(os, std::move(settings));
}

}  // namespace strtool
