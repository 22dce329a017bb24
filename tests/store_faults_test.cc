// The store's counts, lengths and random pick, several writers of one file,
// and every host call failed in binding, fetching and writing.
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "tests/store_fixture.h"

namespace {

using test::string_file;

// dir, os, files and store come from store_fixture, and GoogleTest builds a new fixture for each
// test, so call counts and files do not carry over.
class store_faults : public testing::Test, protected test::store_fixture {};

// Hands the store chosen values.
class fixed_random : public platform::random_source {
public:
    std::int16_t value = 0;
    std::int16_t next() override { return value; }
};

TEST_F(store_faults, a_record_count_is_never_negative) {
    dir.write("ONE.STR", string_file(1, {"", "", ""}));
    ASSERT_EQ(bind(1, "ONE.STR"), 0);
    EXPECT_EQ(store.record_count(1), 3);
    // Cut below its own header: (1 - 3) / 1 would be -2.
    dir.write("ONE.STR", "\xFF");
    EXPECT_STREQ(store.pick_random_string(1), "");
    EXPECT_EQ(store.record_count(1), 0);
    EXPECT_EQ(store.string_count(1), 0);
}

TEST_F(store_faults, the_hit_rate_truncates) {
    dir.write("M.STR", string_file(10, {"a", "b"}));
    ASSERT_EQ(bind(0, "M.STR"), 0);
    // A text's first fetch is a miss and its next two come from the cache, so both checks see two
    // thirds; rounding would give 67.
    store.fetch_main_string(1);
    store.fetch_main_string(1);
    store.fetch_main_string(1);  // 2 hits of 3: 66.67 %
    EXPECT_EQ(store.cache_hit_rate(), 66);
    for (int k = 0; k < 3; ++k) store.fetch_main_string(2);  // 4 of 6
    EXPECT_EQ(store.cache_hit_rate(), 66);
}

TEST_F(store_faults, the_remembered_length_follows_writes) {
    dir.write("L.STR", std::string(10, 'x'));
    const std::int16_t h = files.open_read_write(dir / "L.STR");
    ASSERT_GT(h, 0);
    EXPECT_EQ(files.length(h), 10);
    // The files.seek calls below fall inside this count too, so it stays equal only if they make
    // no host seek either.
    const auto seeks = os.calls(platform::host_call::seek);
    files.seek(h, 8);
    ASSERT_EQ(files.write(h, "abcdef", 6), 6);
    EXPECT_EQ(files.length(h), 14) << "grown by our own write";
    files.seek(h, 0);
    files.write(h, "zz", 2);
    EXPECT_EQ(files.length(h), 14) << "a write inside the file does not shrink it";
    EXPECT_EQ(os.calls(platform::host_call::seek), seeks) << "no host call to know it";
    files.close(h);
}

TEST_F(store_faults, random_pick_maps_r_to_r_times_count_over_32768_plus_1) {
    fixed_random r;
    string_store::store s(files, r);
    std::vector<std::string> texts;
    for (int k = 1; k <= 7; ++k) texts.push_back("t" + std::to_string(k));
    dir.write("R.STR", string_file(10, texts));
    ASSERT_EQ(s.open_string_file(2, dir.path().c_str(), "R.STR", 0), 0);
    // The values sit on both sides of a step: 4681 * 7 = 32767 gives 0 + 1, text 1, while 4682 * 7
    // = 32774 gives 1 + 1, text 2. The top value, 32767, gives 6 + 1 and so never passes the last
    // text.
    const std::pair<std::int16_t, const char*> cases[] = {
        {0, "t1"}, {4681, "t1"}, {4682, "t2"}, {16383, "t4"}, {16384, "t4"}, {28086, "t6"}, {28087, "t7"}, {32767, "t7"},
    };
    for (const auto& [value, expect] : cases) {
        r.value = value;
        EXPECT_STREQ(s.pick_random_string(2), expect) << value;
    }
}

TEST_F(store_faults, random_pick_counts_the_records_appended_since_opening) {
    fixed_random r;
    string_store::store s(files, r);
    dir.write("M.STR", string_file(10, {"a", "b"}));
    ASSERT_EQ(s.open_string_file(0, dir.path().c_str(), "M.STR", 1), 0);  // stays open
    {
        std::ofstream more(dir / "M.STR", std::ios::binary | std::ios::app);
        // substr(3) drops the header, so just the two records are added, and not through the
        // store.
        more << string_file(10, {"c", "d"}).substr(3);
    }
    // 32767 * 4 / 32768 + 1 is 4, text "d"; with the old count of 2 it would be 2, text "b".
    r.value = 32767;
    EXPECT_STREQ(s.pick_random_string(0), "d");
    EXPECT_EQ(s.record_count(0), 4);
}

TEST_F(store_faults, two_writers_of_one_file_keep_both_records) {
    dir.write("W.STR", string_file(10, {"one"}));
    // Has its own host, files and store but opens the file in this test's folder, and so plays the
    // second program.
    test::store_fixture other;
    for (std::int16_t file_no : {std::int16_t{0}, std::int16_t{3}}) {
        dir.write("W.STR", string_file(10, {"one"}));
        ASSERT_EQ(bind(file_no, "W.STR", 1), 0);
        ASSERT_EQ(other.store.open_string_file(file_no, dir.path().c_str(), "W.STR", 1), 0);
        store.store_string(file_no, 5, "five");  // grows the file; the other still counts 1
        // This store last saw one record. If it filled the gap from record 2 on, it would wipe out
        // "five", so it has to go by the file's present length.
        other.store.store_string(file_no, 9, "nine");
        store.store_string(file_no, 2, "two");
        EXPECT_EQ(dir.read("W.STR"), string_file(10, {"one", "two", "", "", "five", "", "", "", "nine"})) << file_no;
        store.close_string_files();
        other.store.close_string_files();
    }
}

TEST_F(store_faults, a_write_waits_for_the_lock_and_writes_nothing_without_it) {
    const std::string before = string_file(10, {"one"});
    dir.write("F.STR", before);
    ASSERT_EQ(bind(1, "F.STR", 1), 0);
    // Only the first lock fails: the first store_string must leave the file alone, and the second
    // gets its lock and also fills record 2 with an empty text.
    os.fail_call(platform::host_call::lock, 1, EIO);
    store.store_string(1, 3, "three");
    EXPECT_EQ(dir.read("F.STR"), before);
    store.store_string(1, 3, "three");
    EXPECT_EQ(dir.read("F.STR"), string_file(10, {"one", "", "three"}));
}

TEST_F(store_faults, a_file_system_without_locks_is_written_unlocked) {
    // These two errors are taken to mean that the file cannot be locked at all, unlike EIO in the
    // test above, which stops the write.
    for (int error : {ENOLCK, EOPNOTSUPP}) {
        dir.write("F.STR", string_file(10, {"one"}));
        ASSERT_EQ(bind(1, "F.STR", 1), 0);
        os.fail_call(platform::host_call::lock, 1, error);
        store.store_string(1, 2, "two");
        EXPECT_EQ(dir.read("F.STR"), string_file(10, {"one", "two"})) << error;
    }
}

TEST_F(store_faults, a_write_follows_a_file_replaced_under_it) {
    dir.write("F.STR", string_file(10, {"one"}));
    ASSERT_EQ(bind(0, "F.STR", 1), 0);  // file number 0 keeps its handle
    dir.write("NEW.STR", string_file(10, {"uno", "dos"}));
    // rename puts another file under the name while the open handle still leads to the old one;
    // writing through that handle would lose the text.
    ASSERT_EQ(std::rename((dir / "NEW.STR").c_str(), (dir / "F.STR").c_str()), 0);
    store.store_string(0, 3, "tres");
    EXPECT_EQ(dir.read("F.STR"), string_file(10, {"uno", "dos", "tres"}));
}

// Binding, fetching and writing with each kind of host call failed at its
// nth use: never a wrong text, and the file holds the old bytes or the new.
TEST(store_host_faults, a_failed_call_never_gives_a_wrong_text_or_a_torn_file) {
    const std::string before = string_file(10, {"one", "two", "three"});
    const std::string after = string_file(10, {"one", "two", "three", "", "five"});
    for (int k = 0; k < static_cast<int>(platform::host_call::count_); ++k) {
        for (std::int64_t nth = 1; nth <= 6; ++nth) {
            for (std::int16_t file_no : {std::int16_t{0}, std::int16_t{2}}) {
                // A fresh fixture for each case, so call counts start anew and the fault, armed
                // before bind, may fall in binding, fetching or writing according to nth.
                test::store_fixture f;
                f.dir.write("F.STR", before);
                const std::string where = "kind " + std::to_string(k) + " #" + std::to_string(nth) + " file " +
                                          std::to_string(file_no);
                f.os.fail_call(static_cast<platform::host_call>(k), nth);
                // A failed bind must leave no trace: no path in the slot and no changed byte in
                // the file.
                if (f.bind(file_no, "F.STR", 1) != 0) {
                    EXPECT_TRUE(string_store::view(f.store).slot(file_no).path.empty()) << where;
                    EXPECT_EQ(f.dir.read("F.STR"), before) << where;
                    continue;
                }
                EXPECT_EQ(f.store.record_count(file_no), 3) << where;
                const char* const texts[] = {"one", "two", "three"};
                for (std::int16_t m = 1; m <= 3; ++m) {
                    const std::string text = f.store.fetch_string(file_no, m);
                    // An empty text is accepted as the sign of a failed fetch; another record's
                    // text is not.
                    if (!text.empty()) {
                        EXPECT_EQ(text, texts[m - 1]) << where;
                    }
                }
                f.store.store_string(file_no, 5, "five");
                const std::string now = f.dir.read("F.STR");
                // The third form is a write stopped halfway: record 4 was added as filler, but
                // record 5 was not.
                EXPECT_TRUE(now == before || now == after || now == string_file(10, {"one", "two", "three", ""}))
                    << where << ": whole records only";
            }
        }
    }
}

}  // namespace
