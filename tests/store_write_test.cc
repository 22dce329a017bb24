/*
 * Tests writes, counts and random picks through the store, checking both the values it returns and
 * the exact bytes left on disk. Tests bind a file number to a file in the fixture's temporary
 * directory and call the store. Where a write is involved, they compare the file with one built by
 * string_file. Some fetch again after the write, because the cache and the record count must
 * follow a change to the file.
 */
#include <map>

#include <gtest/gtest.h>

#include "tests/cache_view.h"
#include "tests/store_fixture.h"

namespace {

using test::string_file;

class store_write_test : public testing::Test, protected test::store_fixture {};

TEST_F(store_write_test, writing_past_the_end_appends_empty_records) {
    // A writable binding to a name that does not exist yet succeeds and creates the file.
    ASSERT_EQ(bind(2, "NEW.STR", 1), 0);
    store.store_string(2, 5, "five");
    const std::string bytes = dir.read("NEW.STR");
    // The four records before number 5 are padded with NULs, so the size is 3 header bytes plus 5
    // * 100, which is 503.
    EXPECT_EQ(bytes, string_file(100, {"", "", "", "", "five"}));
    EXPECT_EQ(bytes.size(), 3u + 500u);
    EXPECT_EQ(store.string_count(2), 5);
    EXPECT_STREQ(store.fetch_string(2, 5), "five");
    EXPECT_STREQ(store.fetch_string(2, 4), "");
    // Handle 0 means file 2 is not held open between calls; file number 0 differs, as the cache
    // test shows.
    EXPECT_EQ(string_store::view(store).slot(2).handle, 0);
}

TEST_F(store_write_test, a_long_text_is_cut_to_leave_the_last_byte_nul) {
    ASSERT_EQ(bind(1, "NEW.STR", 1), 0);
    // Of 150 characters 99 are kept, so byte 100 of the record stays NUL.
    const std::string text(150, 'w');
    store.store_string(1, 1, text.c_str());
    EXPECT_EQ(dir.read("NEW.STR"), string_file(100, {std::string(99, 'w')}));
    EXPECT_EQ(store.fetch_string(1, 1), std::string(99, 'w'));
}

TEST_F(store_write_test, rewriting_a_record_changes_only_its_bytes) {
    const std::string before = string_file(100, {"one", "two", "three", "four", "five"});
    dir.write("F.STR", before);
    ASSERT_EQ(bind(3, "F.STR", 1), 0);
    store.store_string(3, 2, "TWO");
    // Record 2 covers bytes 103 to 202, after the 3-byte header and record 1; nothing outside them
    // may change.
    EXPECT_EQ(dir.read("F.STR"), string_file(100, {"one", "TWO", "three", "four", "five"}));
    EXPECT_EQ(store.string_count(3), 5);
}

TEST_F(store_write_test, a_write_empties_the_cache_but_keeps_the_counters) {
    dir.write("M.STR", string_file(100, {"one", "two"}));
    ASSERT_EQ(bind(0, "M.STR", 1), 0);
    // The first fetch misses and the second hits, which gives the 2 lookups and 1 hit that must
    // outlast the write.
    store.fetch_main_string(1);
    store.fetch_main_string(1);
    store.store_string(0, 2, "TWO");
    EXPECT_GT(string_store::view(store).slot(0).handle, 0) << "file number 0 stays open after a write";
    EXPECT_EQ(string_store::view(store).cache_head(), 0);
    EXPECT_EQ(test::index_at(string_store::view(store).cache_block(), 0), -1);
    EXPECT_EQ(string_store::view(store).cache_lookups(), 2);
    EXPECT_EQ(string_store::view(store).cache_hits(), 1);
    // The this-> is needed because the new local already hides the method inside its own
    // initialiser.
    const auto reads = this->reads();
    EXPECT_STREQ(store.fetch_main_string(1), "one");
    EXPECT_EQ(this->reads(), reads + 1) << "the fetch after a write misses";
    EXPECT_STREQ(store.fetch_main_string(2), "TWO");
}

TEST_F(store_write_test, writes_that_cannot_land_leave_the_bytes_unchanged) {
    struct {
        const char* name;
        std::string bytes;
        std::int16_t writable;
        std::vector<std::pair<std::int16_t, std::int16_t>> writes;  // file number, record number
    } cases[] = {
        {"read_only_binding", string_file(100, {"one"}), 0, {{1, 3}}},
        {"refused_numbers", string_file(10, {"one"}), 1, {{1, 0}, {1, -3}, {7, 1}, {5, 1}}},  // 5 is unbound
        {"record_length_zero", std::string("\xFF\xFF\x00", 3), 1, {{1, 2}}},
    };
    // Each case binds file number 1 again, over the binding left by the case before.
    for (const auto& c : cases) {
        dir.write("F.STR", c.bytes);
        ASSERT_EQ(bind(1, "F.STR", c.writable), 0) << c.name;
        for (const auto& [file_no, rec_no] : c.writes) store.store_string(file_no, rec_no, "three");
        EXPECT_EQ(dir.read("F.STR"), c.bytes) << c.name;
    }
    // A write the read-only binding refuses is reported and counts no
    // record; length 0 picks nothing and counts nothing.
    dir.write("R.STR", string_file(100, {"one"}));
    ASSERT_EQ(bind(1, "R.STR", 0), 0);
    EXPECT_FALSE(store.store_string(1, 3, "three"));
    EXPECT_EQ(store.error().kind, string_store::store_error::cannot_write);
    // The refused write to record 3 must not raise the count from 1 to 3.
    EXPECT_EQ(store.string_count(1), 1);
    store.pick_random_string(1);
    EXPECT_EQ(store.string_count(1), 1);
    dir.write("Z.STR", std::string("\xFF\xFF\x00", 3));
    ASSERT_EQ(bind(1, "Z.STR", 1), 0);
    EXPECT_FALSE(store.store_string(1, 2, "text"));
    EXPECT_EQ(store.error().kind, string_store::store_error::no_room);
    EXPECT_STREQ(store.pick_random_string(1), "");
    EXPECT_EQ(store.string_count(1), 0);
}

TEST_F(store_write_test, counts_by_file_number) {
    dir.write("F.STR", string_file(100, {"1", "2", "3", "4", "5"}));
    ASSERT_EQ(bind(4, "F.STR"), 0);
    EXPECT_EQ(store.string_count(4), 5);
    // Only number 4 is bound here, so the other numbers count 0.
    EXPECT_EQ(store.string_count(9), 0);
    EXPECT_EQ(store.string_count(-1), 0);
    EXPECT_EQ(store.string_count(5), 0);
}

TEST_F(store_write_test, random_pick_spreads_over_every_record_and_repeats) {
    std::vector<std::string> texts;
    for (int k = 1; k <= 7; ++k) texts.push_back("t" + std::to_string(k));
    dir.write("F.STR", string_file(10, texts));
    ASSERT_EQ(bind(2, "F.STR"), 0);
    std::map<std::string, int> seen;
    std::vector<std::string> order;
    for (int k = 0; k < 700; ++k) {
        order.push_back(store.pick_random_string(2));
        ++seen[order.back()];
    }
    EXPECT_EQ(seen.size(), 7u);
    // 700 picks over 7 records average 100 each, so a floor of 50 leaves wide room for an uneven
    // spread.
    for (const auto& [text, times] : seen) EXPECT_GT(times, 50) << text;

    // A second fixture has its own random source, so equal picks show that each one starts from
    // the same state.
    test::store_fixture again;
    again.dir.write("F.STR", string_file(10, texts));
    ASSERT_EQ(again.bind(2, "F.STR"), 0);
    for (int k = 0; k < 20; ++k) EXPECT_EQ(again.store.pick_random_string(2), order[static_cast<std::size_t>(k)]);
}

TEST_F(store_write_test, random_pick_on_an_empty_file_is_empty) {
    ASSERT_EQ(bind(3, "E.STR", 1), 0);
    EXPECT_STREQ(store.pick_random_string(3), "");
    // Number 8 has no binding, while number 3 has a file without records; both give an empty text.
    EXPECT_STREQ(store.pick_random_string(8), "");
}

}  // namespace
