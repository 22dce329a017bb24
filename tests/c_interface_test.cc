// The C interface: one store owned by the library, reached from any call.
// Tests may share a process, so each binds what it uses first.
#include <dirent.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/store_fixture.h"
#include "vordax/string_store.h"

namespace {

using test::string_file;

int open_descriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

TEST(c_interface, a_binding_made_by_one_call_serves_the_others) {
    test::temp_dir dir;
    dir.write("MODS.STR", string_file(20, {"Welcome aboard", "", "Password: "}));
    ASSERT_EQ(open_string_file(4, dir.path().c_str(), "mods.str", 0), 0);
    EXPECT_EQ(string_count(4), 3);
    EXPECT_STREQ(fetch_string(4, 1), "Welcome aboard");
    EXPECT_STREQ(fetch_string(4, 2), "");
    EXPECT_STREQ(fetch_string(4, 3), "Password: ");
    EXPECT_STREQ(fetch_string(4, 4), "");
}

TEST(c_interface, failures_give_the_nothing_results) {
    test::temp_dir dir;
    dir.write("A.STR", string_file(20, {"a"}));
    ASSERT_EQ(open_string_file(2, dir.path().c_str(), "A.STR", 0), 0);
    EXPECT_EQ(open_string_file(7, dir.path().c_str(), "A.STR", 0), -1);
    EXPECT_EQ(open_string_file(-1, dir.path().c_str(), "A.STR", 0), -1);
    EXPECT_EQ(open_string_file(2, dir.path().c_str(), "MISSING.STR", 0), -1);
    // The failed binding left file number 2 unbound.
    EXPECT_STREQ(fetch_string(2, 1), "");
    EXPECT_EQ(string_count(2), 0);
    EXPECT_STREQ(pick_random_string(2), "");
    EXPECT_STREQ(fetch_string(7, 1), "");
    EXPECT_STREQ(fetch_string(-3, 1), "");
    EXPECT_EQ(string_count(9), 0);
    store_string(2, 1, "nowhere");
    store_string(7, 1, "nowhere");
    EXPECT_EQ(dir.read("A.STR"), string_file(20, {"a"}));
}

TEST(c_interface, file_zero_is_cached_and_counts_its_hits) {
    test::temp_dir dir;
    dir.write("MAIN.STR", string_file(30, {"Harbour Lights", "Goodbye"}));
    ASSERT_EQ(open_string_file(0, dir.path().c_str(), "MAIN.STR", 0), 0);
    EXPECT_EQ(cache_hit_rate(), 0);
    EXPECT_STREQ(fetch_main_string(1), "Harbour Lights");
    EXPECT_STREQ(fetch_main_string(1), "Harbour Lights");
    EXPECT_STREQ(fetch_string(0, 2), "Goodbye");
    EXPECT_EQ(cache_hit_rate(), 33);
    // Binding file number 0 again starts the counts afresh.
    ASSERT_EQ(open_string_file(0, dir.path().c_str(), "MAIN.STR", 0), 0);
    EXPECT_EQ(cache_hit_rate(), 0);
}

TEST(c_interface, written_records_read_back_and_files_reopen_after_closing) {
    test::temp_dir dir;
    ASSERT_EQ(open_string_file(0, dir.path().c_str(), "NEW.STR", 1), 0);
    EXPECT_EQ(dir.read("NEW.STR"), "\xFF\xFF\x64");
    store_string(0, 2, "second");
    EXPECT_EQ(string_count(0), 2);
    EXPECT_EQ(dir.read("NEW.STR"), string_file(100, {"", "second"}));

    // File number 0 stays open after a write; closing releases it.
    const int before = open_descriptors();
    close_string_files();
    EXPECT_EQ(open_descriptors(), before - 1);
    EXPECT_STREQ(fetch_main_string(2), "second");
}

TEST(c_interface, draws_the_same_records_as_a_fresh_cpp_store) {
    // One implementation, one unseeded generator per store: the library's
    // store draws what a fresh C++ store draws. (No other test here draws.)
    test::store_fixture cpp;
    std::vector<std::string> texts;
    for (int i = 1; i <= 50; ++i) texts.push_back("text " + std::to_string(i));
    cpp.dir.write("R.STR", string_file(16, texts));
    ASSERT_EQ(cpp.bind(5, "R.STR"), 0);
    ASSERT_EQ(open_string_file(5, cpp.dir.path().c_str(), "R.STR", 0), 0);
    std::string from_c, from_cpp;
    for (int k = 0; k < 20; ++k) {
        from_c += pick_random_string(5);
        from_c += '|';
        from_cpp += cpp.store.pick_random_string(5);
        from_cpp += '|';
    }
    EXPECT_EQ(from_c, from_cpp);
    EXPECT_NE(from_c.find("text "), std::string::npos);
}

}  // namespace
