/*
 * Checks how a text is fetched by file and record number, and the cache that keeps file 0's texts
 * in one block. A test writes a string file, binds it to a number and then fetches, judging disk
 * use by the host's call counts and the cache by its counters or by walking its entries from the
 * head. Binding has to come first: it leaves the file open, and for file 0 it also starts the
 * cache empty. The first fetch that reads the disk closes the file again. Later fetches of a
 * cached record are answered from memory, whereas other file numbers go to the disk each time.
 */
#include <gtest/gtest.h>

#include "tests/cache_view.h"
#include "tests/store_fixture.h"

namespace {

using test::string_file;

// Record k (from 1) of a file of 100-byte records holds a 100 - 1 byte text
// (or shorter), different for every k.
std::string text_of(int k, std::size_t length) {
    // The number keeps texts apart even where the filler letter repeats: records 1 and 27 are both
    // padded with 'b'. A length shorter than the prefix would cut the number off.
    std::string t = "rec" + std::to_string(k) + ":";
    t.resize(length, static_cast<char>('a' + k % 26));
    return t;
}

class fetch_test : public testing::Test, protected test::store_fixture {
protected:
    // Walks the cache from its head and returns the entries oldest first. It also sets end_offset,
    // so that field is current only right after a call. The check is an EXPECT because an ASSERT
    // cannot be used in a function that returns a value.
    std::vector<test::cache_entry> chain() {
        std::vector<test::cache_entry> c;
        std::int32_t end = 0;
        std::string why;
        EXPECT_TRUE(test::read_chain(store, c, end, why)) << why;
        end_offset = end;
        return c;
    }
    std::int32_t end_offset = 0;
};

TEST_F(fetch_test, refused_record_numbers_give_nothing_and_count_no_lookup) {
    dir.write("M.STR", string_file(100, {"one", "two", "three"}));
    ASSERT_EQ(bind(0, "M.STR"), 0);
    // Record numbers start at 1 and the file has three, so 0 and 4 lie just outside. The refusal
    // comes before the cache is asked, hence no lookup is counted.
    for (std::int16_t m : {0, -1, -32768, 4, 32767}) {
        EXPECT_STREQ(store.fetch_string(0, m), "") << m;
        EXPECT_EQ(string_store::view(store).cache_lookups(), 0) << m;
    }
    // File numbers run from 0 to 6; these two are the nearest outside that range.
    for (std::int16_t n : {-1, 7}) EXPECT_STREQ(store.fetch_string(n, 1), "") << n;
    EXPECT_GT(string_store::view(store).slot(0).handle, 0) << "a refused fetch leaves the handle open";
}

TEST_F(fetch_test, a_repeated_fetch_is_a_hit_that_does_not_touch_the_disk) {
    dir.write("M.STR", string_file(100, {"one", "two", "three"}));
    ASSERT_EQ(bind(0, "M.STR"), 0);
    EXPECT_STREQ(store.fetch_main_string(3), "three");
    EXPECT_EQ(string_store::view(store).slot(0).handle, 0) << "a fetch that reads the file closes it";
    // The disk now says "THREE", so the old spelling can come only from the cache.
    dir.write("M.STR", string_file(100, {"one", "two", "THREE"}));
    // The local name hides the fixture's method of the same name, which is why the calls are
    // written with this->.
    const auto reads = this->reads();
    const auto opens = os.calls(platform::host_call::open);
    EXPECT_STREQ(store.fetch_main_string(3), "three");
    EXPECT_EQ(this->reads(), reads);
    EXPECT_EQ(os.calls(platform::host_call::open), opens);
    EXPECT_EQ(string_store::view(store).cache_lookups(), 2);
    EXPECT_EQ(string_store::view(store).cache_hits(), 1);
    // Two lookups, of which the first missed and the second hit: 1 of 2 is 50 percent.
    EXPECT_EQ(store.cache_hit_rate(), 50);
}

TEST_F(fetch_test, a_cached_text_is_answered_even_when_the_file_is_gone) {
    dir.write("M.STR", string_file(100, {"one"}));
    ASSERT_EQ(bind(0, "M.STR"), 0);
    EXPECT_STREQ(store.fetch_main_string(1), "one");
    std::remove((dir / "M.STR").c_str());
    EXPECT_STREQ(store.fetch_main_string(1), "one");
    EXPECT_EQ(string_store::view(store).cache_hits(), 1);
}

TEST_F(fetch_test, other_file_numbers_read_the_disk_every_time) {
    dir.write("S.STR", string_file(100, {"one", "two"}));
    ASSERT_EQ(bind(3, "S.STR"), 0);
    const auto reads = this->reads();
    EXPECT_STREQ(store.fetch_string(3, 2), "two");
    EXPECT_STREQ(store.fetch_string(3, 2), "two");
    // One read for each of the two fetches: nothing is kept for file 3, and without a binding of
    // file 0 there is no cache block at all.
    EXPECT_EQ(this->reads(), reads + 2);
    EXPECT_EQ(string_store::view(store).cache_lookups(), 0);
    EXPECT_EQ(string_store::view(store).cache_hits(), 0);
    EXPECT_EQ(string_store::view(store).cache_block(), nullptr);
    EXPECT_EQ(string_store::view(store).slot(3).handle, 0);
}

TEST_F(fetch_test, an_empty_record_is_cached_as_a_five_byte_entry) {
    dir.write("M.STR", string_file(100, {"", "two"}));
    ASSERT_EQ(bind(0, "M.STR"), 0);
    EXPECT_STREQ(store.fetch_main_string(1), "");
    const auto c = chain();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].index, 0);
    // An entry takes 5 bytes more than its text, so an empty text takes 0 + 5. The entry's index
    // counts from 0 and is thus the record number less 1.
    EXPECT_EQ(c[0].next, 5);
    EXPECT_EQ(end_offset, 5);
    // An empty result must still count as a hit, so the cache has to tell "found, and empty" from
    // "not found".
    EXPECT_STREQ(store.fetch_main_string(1), "");
    EXPECT_EQ(string_store::view(store).cache_hits(), 1);
}

TEST_F(fetch_test, thirty_eight_entries_fill_the_block_and_the_39th_wraps) {
    std::vector<std::string> texts;
    for (int k = 1; k <= 40; ++k) texts.push_back(text_of(k, 100));
    dir.write("M.STR", string_file(101, texts));
    ASSERT_EQ(bind(0, "M.STR"), 0);
    for (int k = 1; k <= 38; ++k) ASSERT_EQ(store.fetch_main_string(static_cast<std::int16_t>(k)), texts[k - 1]);
    auto c = chain();
    ASSERT_EQ(c.size(), 38u);
    // Each entry is 100 + 5 = 105 bytes, so the 38th starts at 37 * 105 = 3885 and ends at 3990. A
    // 39th in line would end at 4095, beyond the 4092 that the next test shows to be the furthest
    // end.
    EXPECT_EQ(c.back().offset, 37 * 105);
    EXPECT_EQ(end_offset, 38 * 105);
    EXPECT_EQ(string_store::view(store).cache_head(), 0);

    EXPECT_EQ(store.fetch_main_string(39), texts[38]);
    // Record 39 goes to offset 0 and ends at 105, yet two old entries give way and not one: the
    // head moves on to 210, where record 3's entry starts.
    EXPECT_EQ(string_store::view(store).cache_head(), 210);
    c = chain();
    // 38 entries less the two dropped, plus the new one. The last old entry, at index 35, now
    // links back to offset 0.
    ASSERT_EQ(c.size(), 37u);
    EXPECT_EQ(c.front().offset, 210);
    EXPECT_EQ(c.front().index, 2);
    EXPECT_EQ(c[35].offset, 37 * 105);
    EXPECT_EQ(c[35].next, 0);
    EXPECT_EQ(c.back().offset, 0);
    EXPECT_EQ(c.back().index, 38);
    EXPECT_EQ(end_offset, 105);

    // The two oldest are gone: record 1 is read from disk again, and its
    // entry at 105 covers record 3's, while record 4 is still a hit.
    const auto reads = this->reads();
    EXPECT_EQ(store.fetch_main_string(1), texts[0]);
    EXPECT_EQ(this->reads(), reads + 1);
    EXPECT_EQ(string_store::view(store).cache_head(), 315);
    EXPECT_EQ(store.fetch_main_string(4), texts[3]);
    EXPECT_EQ(this->reads(), reads + 1);
}

TEST_F(fetch_test, a_text_that_fills_the_last_bytes_does_not_wrap) {
    // The 39th entry starts at 38 * 105 = 3990. With 97 bytes it ends at 3990 + 97 + 5 = 4092 and
    // stays; with 98 it would end at 4093 and so moves to offset 0.
    for (const auto& [length, wraps] : {std::pair{97, false}, std::pair{98, true}}) {
        std::vector<std::string> texts;
        for (int k = 1; k <= 38; ++k) texts.push_back(text_of(k, 100));
        texts.push_back(text_of(39, static_cast<std::size_t>(length)));
        dir.write("M.STR", string_file(101, texts));
        // Binding file 0 again empties the cache, so the second round also starts at offset 0.
        ASSERT_EQ(bind(0, "M.STR"), 0);
        for (int k = 1; k <= 39; ++k) ASSERT_EQ(store.fetch_main_string(static_cast<std::int16_t>(k)), texts[k - 1]);
        const auto c = chain();
        EXPECT_EQ(c.back().offset, wraps ? 0 : 38 * 105) << length;
        EXPECT_EQ(end_offset, wraps ? length + 5 : 4092) << length;
        EXPECT_EQ(string_store::view(store).cache_head(), wraps ? 210 : 0) << length;
    }
}

TEST_F(fetch_test, binding_file_0_again_empties_the_cache_and_the_counters) {
    dir.write("M.STR", string_file(100, {"one"}));
    ASSERT_EQ(bind(0, "M.STR"), 0);
    store.fetch_main_string(1);
    store.fetch_main_string(1);
    const std::uint8_t* block = string_store::view(store).cache_block();
    ASSERT_EQ(bind(0, "M.STR"), 0);
    EXPECT_EQ(string_store::view(store).cache_block(), block) << "the block is obtained once";
    EXPECT_EQ(string_store::view(store).cache_lookups(), 0);
    EXPECT_EQ(string_store::view(store).cache_hits(), 0);
    // With no lookups yet the rate is 0; it must not divide by the count.
    EXPECT_EQ(store.cache_hit_rate(), 0);
    EXPECT_TRUE(chain().empty());
}

TEST_F(fetch_test, without_a_cache_block_file_0_reads_the_disk) {
    dir.write("M.STR", string_file(100, {"one"}));
    // The refusal covers a single request. Binding still succeeds, and the store falls back to
    // reading the disk without counting lookups.
    string_store::refuse_next_cache_block(store);
    ASSERT_EQ(bind(0, "M.STR"), 0);
    EXPECT_EQ(string_store::view(store).cache_block(), nullptr);
    EXPECT_STREQ(store.fetch_main_string(1), "one");
    EXPECT_STREQ(store.fetch_main_string(1), "one");
    EXPECT_EQ(string_store::view(store).cache_lookups(), 0);
    ASSERT_EQ(bind(0, "M.STR"), 0);
    EXPECT_NE(string_store::view(store).cache_block(), nullptr) << "the next binding asks again";
}

TEST_F(fetch_test, a_record_without_nul_ends_at_its_last_byte) {
    dir.write("LONG.STR", string_file(60, {std::string(59, 'L')}));
    // After three leading bytes come two full records of 10 bytes, with no NUL between the 'A's
    // and the 'B's, so just the record length can end the first text.
    dir.write("FULL.STR", std::string("\xFF\xFF\x0A", 3) + std::string(10, 'A') + std::string(10, 'B'));
    ASSERT_EQ(bind(1, "LONG.STR"), 0);
    ASSERT_EQ(bind(2, "FULL.STR"), 0);
    // The 59-byte text is fetched first, so that bytes left over from it would show behind the ten
    // 'A's.
    ASSERT_EQ(store.fetch_string(1, 1), std::string(59, 'L'));
    EXPECT_EQ(store.fetch_string(2, 1), std::string(10, 'A'));
    ASSERT_EQ(bind(0, "FULL.STR"), 0);
    EXPECT_EQ(store.fetch_main_string(2), std::string(10, 'B'));
    EXPECT_EQ(store.fetch_main_string(2), std::string(10, 'B')) << "and so it is cached";
}

TEST_F(fetch_test, a_short_or_failed_read_shows_no_earlier_bytes) {
    dir.write("LONG.STR", string_file(60, {std::string(59, 'L')}));
    dir.write("S.STR", string_file(10, {"one", "two", "three"}));
    ASSERT_EQ(bind(1, "LONG.STR"), 0);
    ASSERT_EQ(bind(2, "S.STR"), 0);
    // The file shrinks after binding: record 3 is cut to 2 bytes.
    dir.write("S.STR", string_file(10, {"one", "two"}) + "th");
    ASSERT_EQ(store.fetch_string(1, 1), std::string(59, 'L'));
    EXPECT_STREQ(store.fetch_string(2, 3), "th");

    ASSERT_EQ(store.fetch_string(1, 1), std::string(59, 'L'));
    // The fault hits a single read: the fetch gives an empty text and not the 'L's from before,
    // and the next fetch reads the record normally.
    os.fail_call(platform::host_call::pread, 1);
    EXPECT_STREQ(store.fetch_string(2, 1), "");
    EXPECT_STREQ(store.fetch_string(2, 1), "one");
}

TEST_F(fetch_test, a_cache_hit_makes_no_call_on_the_files) {
    dir.write("M.STR", string_file(100, {"one", "two"}));
    ASSERT_EQ(bind(0, "M.STR"), 0);
    store.fetch_main_string(2);
    // One counter for each kind of host call, with count_ as their number. They are taken after
    // the fetch that fills the cache, so the hundred hits below must leave them all unchanged.
    std::int64_t before[static_cast<int>(platform::host_call::count_)];
    for (int k = 0; k < static_cast<int>(platform::host_call::count_); ++k)
        before[k] = os.calls(static_cast<platform::host_call>(k));
    for (int rep = 0; rep < 100; ++rep) store.fetch_main_string(2);
    for (int k = 0; k < static_cast<int>(platform::host_call::count_); ++k)
        EXPECT_EQ(os.calls(static_cast<platform::host_call>(k)), before[k]) << k;
}

}  // namespace
