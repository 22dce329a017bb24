// A long seeded run of fetches and writes on file number 0, checked after
// every step against the file's contents and against a plain model of where
// each cache entry must lie.
#include <deque>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "tests/cache_view.h"
#include "tests/store_fixture.h"

namespace {

// Where entries lie, worked out from intervals rather than the chain: a new
// entry goes at the end marker, or at 0 when it and a marker would not fit;
// on a wrap every entry above the old marker goes; then every entry the new
// entry and its marker cover goes. What goes must be the oldest entries.
struct layout_model {
    struct entry {
        std::int16_t index;
        std::int32_t offset, size;
    };
    std::deque<entry> entries;  // oldest first
    std::int32_t end = 0;

    // Returns false when an entry other than the oldest would have to go.
    bool insert(std::int16_t index, std::int32_t text_length) {
        const std::int32_t size = text_length + 5;
        std::int32_t at = end;
        const bool wrap = end + size + 4 > string_store::CACHE_SIZE;
        if (wrap) at = 0;
        auto doomed = [&](const entry& e) {
            if (wrap && e.offset > end) return true;
            return e.offset < at + size + 4 && at < e.offset + e.size;
        };
        while (!entries.empty() && doomed(entries.front())) entries.pop_front();
        for (const entry& e : entries)
            if (doomed(e)) return false;
        entries.push_back({index, at, size});
        end = at + size;
        return true;
    }
    void clear() {
        entries.clear();
        end = 0;
    }
};

class cache_model_test : public testing::TestWithParam<std::uint32_t> {};

TEST_P(cache_model_test, fetches_and_writes_agree_with_the_file_and_the_model) {
    test::store_fixture f;
    std::mt19937 rng(GetParam());
    const int record_length = 1 + static_cast<int>(rng() % 255);
    const int records = 20 + static_cast<int>(rng() % 200);

    // What the disk holds: the reference for every fetch.
    std::map<int, std::string> disk;
    std::vector<std::string> texts;
    auto random_text = [&](int k) {
        const std::size_t max = static_cast<std::size_t>(record_length - 1);
        std::size_t n = rng() % 4 == 0 ? max : rng() % (max + 1);
        std::string t(n, '\0');
        for (std::size_t j = 0; j < n; ++j) t[j] = static_cast<char>('!' + (k * 7 + static_cast<int>(j)) % 90);
        return t;
    };
    for (int k = 1; k <= records; ++k) texts.push_back(random_text(k));
    for (int k = 1; k <= records; ++k) disk[k] = texts[static_cast<std::size_t>(k - 1)];
    f.dir.write("M.STR", test::string_file(record_length, texts));
    ASSERT_EQ(f.store.open_string_file(0, f.dir.path().c_str(), "M.STR", 1), 0);

    layout_model model;
    std::int32_t lookups = 0, hits = 0;
    for (int step = 0; step < 3000; ++step) {
        const int roll = static_cast<int>(rng() % 100);
        // Favour a small working set so both hits and wraps happen often.
        const int k = 1 + static_cast<int>(roll < 70 ? rng() % std::min(records, 30) : rng() % (records + 3));
        if (roll < 3) {
            const std::string t = random_text(k + step);
            f.store.store_string(0, static_cast<std::int16_t>(k), t.c_str());
            for (int gap = static_cast<int>(disk.size()) + 1; gap < k; ++gap) disk[gap] = "";
            disk[k] = t;
            model.clear();
        } else {
            const bool present = k <= static_cast<int>(disk.size());
            bool cached = false;
            for (const auto& e : model.entries) cached |= e.index == k - 1;
            const auto reads = f.reads();
            const std::string got = f.store.fetch_main_string(static_cast<std::int16_t>(k));
            ASSERT_EQ(got, present ? disk[k] : "") << "step " << step << " record " << k;
            if (present) {
                ++lookups;
                if (cached) {
                    ++hits;
                    ASSERT_EQ(f.reads(), reads) << "step " << step << ": a hit read the disk";
                } else {
                    ASSERT_EQ(f.reads(), reads + 1) << "step " << step;
                    ASSERT_TRUE(model.insert(static_cast<std::int16_t>(k - 1), static_cast<std::int32_t>(got.size())))
                        << "step " << step << ": eviction would not be oldest first";
                }
            }
        }
        std::vector<test::cache_entry> chain;
        std::int32_t end = 0;
        std::string why;
        ASSERT_TRUE(test::read_chain(f.store, chain, end, why)) << "step " << step << ": " << why;
        ASSERT_EQ(chain.size(), model.entries.size()) << "step " << step;
        for (std::size_t j = 0; j < chain.size(); ++j) {
            ASSERT_EQ(chain[j].index, model.entries[j].index) << "step " << step << " entry " << j;
            ASSERT_EQ(chain[j].offset, model.entries[j].offset) << "step " << step << " entry " << j;
            ASSERT_EQ(chain[j].text, disk[chain[j].index + 1]) << "step " << step << " entry " << j;
        }
        ASSERT_EQ(end, model.end) << "step " << step;
        ASSERT_EQ(string_store::view(f.store).cache_head(), chain.empty() ? end : chain.front().offset) << "step " << step;
        ASSERT_EQ(string_store::view(f.store).cache_lookups(), lookups);
        ASSERT_EQ(string_store::view(f.store).cache_hits(), hits);
    }
    EXPECT_GT(hits, 0);
}

INSTANTIATE_TEST_SUITE_P(seeds, cache_model_test, testing::Range(1u, 25u));

}  // namespace
