// The session an editor or a fixer keeps: one file edited at a time, and the
// findings of every file it affects exactly as a whole check of the edited
// tree gives them.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "check/session.h"
#include "tests/store_fixture.h"
#include "tests/test_util.h"

namespace check {
void PrintTo(const report_line& l, std::ostream* os) {
    *os << l.path << ":" << l.line << ":" << l.column << ": " << l.message;
}
}  // namespace check

namespace {

check::session_options kept() {
    check::session_options o;
    o.keep_for_updates = true;
    o.keep_uses = true;
    o.jobs = 3;
    return o;
}

// Every path's findings after a whole check of the tree as it is on disk.
std::map<std::string, std::vector<check::report_line>> whole_check(const test::temp_dir& d,
                                                                   const std::vector<std::string>& paths) {
    platform::host os;
    check::session_options o = kept();
    o.roots = {d.path()};
    check::session s(os, o, [](const std::string&) {});
    s.bind(4, d / "MODS.STR");
    s.check();
    std::map<std::string, std::vector<check::report_line>> all;
    for (const std::string& p : paths) all[p] = s.findings_of(p);
    return all;
}

TEST(session, an_edit_gives_what_a_whole_check_of_the_edited_tree_gives) {
    test::temp_dir d;
    d.write("MODS.STR", test::string_file(20, {"one", "two", "three", "", "five"}));
    d.write("msg.h", "#define MSG_A 1\n#define MSG_B (MSG_A + 1)\nenum { E_THREE = 3 };\n");
    d.write("a.c", "void a(void) {\n    show(get_stringx(4, MSG_A));\n}\n");
    d.write("b.c", "void b(void) {\n    show(get_stringx(4, MSG_B));\n    show(get_stringx(4, 5));\n}\n");
    d.write("c.c", "void c(void) { show(get_stringx(4, E_THREE)); }\n");
    const std::vector<std::string> paths = {d / "a.c", d / "b.c", d / "c.c", d / "msg.h", d / "MODS.STR"};

    platform::host os;
    check::session_options o = kept();
    o.roots = {d.path()};
    check::session s(os, o, [](const std::string&) {});
    s.bind(4, d / "MODS.STR");
    s.check();
    EXPECT_EQ(s.findings_of(d / "a.c"), whole_check(d, paths)[d / "a.c"]);

    struct edit {
        const char* what;
        std::string file;
        std::string bytes;
        std::vector<std::string> affected;  // sources judged again, beside the edited one
    };
    const std::vector<edit> edits = {
        {"a #define changes value", "msg.h", "#define MSG_A 4\n#define MSG_B (MSG_A + 1)\nenum { E_THREE = 3 };\n",
         {"a.c", "b.c"}},
        {"a call inside a comment", "c.c", "void c(void) { show(get_stringx(4, E_THREE)); /* get_stringx(4, 9) */ }\n",
         {}},
        {"the call outside it", "c.c", "void c(void) { show(get_stringx(4, E_THREE)); get_stringx(4, 9); }\n", {}},
        {"a file redefines a name for itself", "a.c",
         "#define MSG_A 2\nvoid a(void) {\n    show(get_stringx(4, MSG_A));\n}\n", {}},
    };
    for (const edit& e : edits) {
        SCOPED_TRACE(e.what);
        d.write(e.file, e.bytes);  // the whole check reads the disk; the session gets the bytes
        const std::vector<check::file_report> got = s.update(d / e.file, &e.bytes);
        const auto expected = whole_check(d, paths);
        std::vector<std::string> judged;
        for (const check::file_report& r : got) {
            judged.push_back(r.path);
            EXPECT_EQ(r.findings, expected.at(r.path)) << r.path;
        }
        EXPECT_NE(std::find(judged.begin(), judged.end(), d / e.file), judged.end());
        for (const std::string& a : e.affected) EXPECT_NE(std::find(judged.begin(), judged.end(), d / a), judged.end()) << a;
        // And nothing else moved.
        for (const std::string& p : paths) EXPECT_EQ(s.findings_of(p), expected.at(p)) << p;
    }
}

TEST(session, queries) {
    test::temp_dir d;
    d.write("MODS.STR", test::string_file(20, {"one", "", "three"}));
    d.write("msg.h", "#ifndef MSG_A\n#define MSG_A 1\n#endif\n");
    d.write("a.c", "void a(void) {\n    show(get_stringx(4, MSG_A));  get_stringx(4, 3);\n}\n");
    platform::host os;
    check::session_options o = kept();
    o.roots = {d.path()};
    check::session s(os, o, [](const std::string&) {});
    s.bind(4, d / "MODS.STR");
    s.check();

    const auto call = s.call_at(d / "a.c", 2, 30);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->column, 10u);
    EXPECT_EQ(call->callee, "get_stringx");
    EXPECT_EQ(call->args, (std::vector<std::string>{"4", "MSG_A"}));
    EXPECT_EQ(call->text_no, 1);
    EXPECT_EQ(s.call_at(d / "a.c", 2, 40)->column, 35u);
    EXPECT_FALSE(s.call_at(d / "a.c", 1, 1));

    const check::text_info t = s.text(4, 1);
    EXPECT_TRUE(t.exists);
    EXPECT_EQ(t.text, "one");
    ASSERT_EQ(t.uses.size(), 1u);
    EXPECT_EQ(t.uses[0].line, 2u);
    EXPECT_EQ(t.use_paths[0], d / "a.c");

    const auto defs = s.definition_of("MSG_A");
    ASSERT_EQ(defs.size(), 1u);
    EXPECT_EQ(defs[0].path, d / "msg.h");
    EXPECT_EQ(defs[0].line, 2u);
    EXPECT_EQ(defs[0].body, "1");

    EXPECT_EQ(s.free_records(4), (std::vector<std::int32_t>{2, 4}));

    // Counts and the files that hold the uses, kept through an update.
    EXPECT_EQ(s.use_count(4, 1), 1u);
    EXPECT_EQ(s.users_of(4, 3), std::vector<std::string>{d / "a.c"});
    const std::string b = "void b(void) { get_stringx(4, 3); get_stringx(4, 3); }\n";
    (void)s.update(d / "b.c", &b);
    EXPECT_EQ(s.use_count(4, 3), 3u);
    EXPECT_EQ(s.users_of(4, 3), (std::vector<std::string>{d / "a.c", d / "b.c"}));
    EXPECT_TRUE(s.users_of(4, 2).empty());
}

TEST(session, values_and_definitions_of_names_no_call_has_reached) {
    test::temp_dir d;
    d.write("MODS.STR", test::string_file(20, {"one"}));
    d.write("msg.h", "#define UNUSED_ONE 7\nenum { E_A = 2, E_B };\n");
    d.write("a.c", "#define LOCAL 9\nvoid a(void) { get_stringx(4, LOCAL); }\n#undef LOCAL\n");
    platform::host os;
    check::session_options o = kept();
    o.roots = {d.path()};
    check::session s(os, o, [](const std::string&) {});
    s.bind(4, d / "MODS.STR");
    s.check();
    const auto defs = s.definition_of("UNUSED_ONE");
    ASSERT_EQ(defs.size(), 1u);
    EXPECT_EQ(defs[0].path, d / "msg.h");
    struct row {
        std::uint32_t line;
        const char* text;
        std::optional<std::int64_t> value;
    };
    const row rows[] = {
        {2, "E_B + 1", 4}, {2, "UNUSED_ONE", 7}, {2, "LOCAL", 9}, {4, "LOCAL", std::nullopt}, {2, "NOWHERE", std::nullopt},
    };
    for (const row& r : rows) {
        std::string why;
        EXPECT_EQ(s.value_at(d / "a.c", r.line, r.text, &why), r.value) << r.text << " at " << r.line << ": " << why;
    }
}

}  // namespace

// A header scanned before any call reached its names is read again for
// them; a name it splits with a splice is still found there.
TEST(session, a_header_read_again_finds_a_name_split_by_a_splice) {
    test::temp_dir d;
    d.write("MODS.STR", test::string_file(20, {"one", "two"}));
    // Whichever way the walk orders them, one header comes before the call.
    d.write("a.h", "#define MSG_\\\nTWO 2\n");
    d.write("b.c", "void b(void) { show(get_stringx(4, MSG_TWO)); show(get_stringx(4, MSG_ONE)); }\n");
    d.write("c.h", "#define MSG_O\\\nNE 1\n");
    platform::host os;
    check::session_options o;
    o.jobs = 1;
    o.roots = {d.path()};
    check::session s(os, o, [](const std::string&) {});
    s.bind(4, d / "MODS.STR");
    s.check();
    EXPECT_EQ(s.findings_of(d / "b.c"), std::vector<check::report_line>());
    EXPECT_EQ(s.totals().calls, 2u);
}

namespace {

// What a whole check gives a caller: the report in each form, the lines
// for standard error, and where a name is defined.
struct outcome {
    std::string text, json, summary;
    std::vector<std::string> said, sources, defined_at;
    bool operator==(const outcome&) const = default;
};

std::string report(const check::session& s, check::output_format f) {
    std::string out;
    s.write(f, false, [&](std::string_view b) { out += b; });
    return out;
}

outcome outcome_of(check::session& s, const std::vector<std::string>& said) {
    outcome o{report(s, check::output_format::text), report(s, check::output_format::json), s.summary_lines(), said,
              s.source_paths(), {}};
    for (const char* name : {"MSG_ONE", "MSG_TWO", "E_FIVE"})
        for (const check::definition_info& d : s.definition_of(name)) o.defined_at.push_back(d.path + ":" + std::to_string(d.line));
    return o;
}

}  // namespace

// A whole check on several threads (the walk's and the scan's) gives what
// one thread gives, and what the same sources given in memory give: every
// form of the report, the complaints in their order, where names are
// defined, names defined in another folder's header, files and folders
// that cannot be read included. Sources are numbered by their place in the
// walk, and the output must not depend on which thread met a file first.
TEST(session, a_check_on_threads_gives_what_one_thread_gives) {
    test::temp_dir d;
    d.write("MODS.STR", test::string_file(20, {"one", "two", "three", "", "five"}));
    for (const char* dir : {"include", "include/sub", "src", "src/a", "src/a/b", "sealed"}) d.make_dir(dir);
    d.write("include/msgs.h", "#define MSG_TWO 2\n#define MSG_GONE 9\nenum { E_FIVE = 5 };\n");
    d.write("include/sub/more.h", "#define MSG_ONE 1\n");
    d.write("src/a/one.c", "void one(void) {\n    show(get_stringx(4, MSG_ONE));\n    show(get_stringx(4, MSG_GONE));\n}\n");
    d.write("src/a/b/two.c", "#define MSG_TWO 4\nvoid two(void) { show(get_stringx(4, MSG_TWO)); show(get_stringx(4, E_FIVE)); }\n");
    d.write("src/c.c", "void c(void) { show(get_stringx(4, MSG_TWO)); show(get_stringx(4, 7)); }\n");
    d.write("src/locked.c", "void l(void) { get_stringx(4, 1); }\n");
    d.write("sealed/x.c", "void x(void) { get_stringx(4, 1); }\n");
    for (int f = 0; f < 24; ++f) {  // enough folders for the walk to spread over the threads
        const std::string dir = "more/f" + std::to_string(f / 10) + std::to_string(f % 10);
        d.make_dir("more");
        d.make_dir(dir);
        d.make_dir(dir + "/deep");
        d.write(dir + "/m.c", "void m(void) { get_stringx(4, " + std::to_string(f % 7) + "); get_stringx(4, MSG_ONE); }\n");
        d.write(dir + "/deep/n.h", "#define N" + std::to_string(f) + " 3\nint n = get_stringx(4, N" + std::to_string(f) + ");\n");
    }
    platform::host os;
    os.ops().open = [](const char* path, int flags, mode_t mode) {
        if (std::strstr(path, "locked")) {
            errno = EACCES;
            return -1;
        }
        return ::open(path, flags, mode);
    };
    os.ops().opendir = [](const char* path) -> DIR* {
        if (std::strstr(path, "sealed")) {
            errno = EACCES;
            return nullptr;
        }
        return ::opendir(path);
    };
    auto options = [&](int which, unsigned jobs) {
        check::session_options o;
        o.roots = {d.path()};
        o.jobs = jobs;
        o.keep_uses = which >= 1;
        o.keep_for_updates = which >= 2;
        return o;
    };
    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE(which);
        std::vector<std::string> said;
        check::session one(os, options(which, 1), [&](const std::string& l) { said.push_back(l); });
        one.bind(4, d / "MODS.STR");
        one.check();
        const outcome serial = outcome_of(one, said);
        EXPECT_NE(serial.text.find("more/f21/m.c"), std::string::npos) << serial.text;
        EXPECT_EQ(serial.said, (std::vector<std::string>{"cannot read " + (d / "sealed") + ": Permission denied",
                                                         "cannot read " + (d / "src/locked.c") + ": Permission denied"}));
        for (int round = 0; round < 4; ++round) {
            said.clear();
            check::session many(os, options(which, 4), [&](const std::string& l) { said.push_back(l); });
            many.bind(4, d / "MODS.STR");
            many.check();
            EXPECT_EQ(outcome_of(many, said), serial) << round;
        }
        // The readable sources given in memory, in the walk's order: the same findings.
        std::vector<std::pair<std::string, std::string>> given;
        for (const std::string& p : serial.sources)
            if (p.find("locked") == std::string::npos) given.emplace_back(p, d.read(p.substr(d.path().size() + 1)));
        check::session in_memory(os, options(which, 4), [](const std::string&) {});
        in_memory.bind(4, d / "MODS.STR");
        in_memory.check_sources(given);
        EXPECT_EQ(report(in_memory, check::output_format::text), serial.text);
    }
}
