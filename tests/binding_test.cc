/*
 * Checks what binding a file number to a path leaves in its slot (path, record length, header
 * length, record count, handle) and on disk. A test writes files into the fixture's directory,
 * binds them, then reads the slot through string_store::view. Only file number 0 keeps its handle
 * after binding; another number is opened again by a later call, which is when changed contents
 * are noticed. Some tests rely on that by rewriting the file between two calls.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/store_fixture.h"

namespace {

using test::string_file;

// Protected inheritance still lets the TEST_F bodies, which are subclasses of this class, use
// bind, dir, store and os directly.
class binding_test : public testing::Test, protected test::store_fixture {};

TEST_F(binding_test, writable_binding_writes_the_header_into_a_missing_or_empty_file) {
    struct {
        const char* name;
        bool exists;  // as an empty file
        std::int16_t file_no;
    } cases[] = {{"missing", false, 2}, {"empty", true, 1}};
    for (const auto& c : cases) {
        const std::string name = std::string(c.name) + ".STR";
        if (c.exists) dir.write(name, "");
        EXPECT_EQ(bind(c.file_no, name, 1), 0) << c.name;
        // Two mark bytes, then the record length: 0x64 is the 100 expected below, and the three
        // bytes are the header length.
        EXPECT_EQ(dir.read(name), "\xFF\xFF\x64") << c.name;
        const auto& slot = string_store::view(store).slot(c.file_no);
        EXPECT_EQ(slot.record_length, 100) << c.name;
        EXPECT_EQ(slot.header_length, 3) << c.name;
        EXPECT_EQ(slot.record_count, 0) << c.name;
        EXPECT_EQ(slot.handle, 0) << c.name << ": only file number 0 stays open";
    }
}

TEST_F(binding_test, geometry_from_the_header_or_its_absence) {
    struct {
        const char* name;
        std::string bytes;
        // The count is the whole records after the header. Without a header, 161 * 5 + 7 = 812
        // bytes hold 5 records of 161, and the 7 left over don't count. With one, (26 - 3) / 10
        // gives 2. Without both mark bytes the length is 161 and the header 0; a mark with a zero
        // or absent length byte gives length 0 and no records.
        std::int32_t length, header, count;
    } cases[] = {
        {"no_header", std::string(161 * 5 + 7, 'x'), 161, 0, 5},
        {"header_32_no_records", "\xFF\xFF\x20", 32, 3, 0},
        {"header_10_partial_record", string_file(10, {"a", "b"}) + "xyz", 10, 3, 2},
        {"empty_read_only", "", 161, 0, 0},
        {"one_byte", "\xFF", 161, 0, 0},
        {"mark_without_length_byte", "\xFF\xFF", 0, 3, 0},
        {"length_byte_zero", std::string("\xFF\xFF\x00", 3) + "abcdef", 0, 3, 0},
        {"half_a_mark", "\xFF\x01\x02", 161, 0, 0},
    };
    for (const auto& c : cases) {
        dir.write("F.STR", c.bytes);
        // Each case binds the same number again, so nothing learned from the case before may
        // survive.
        ASSERT_EQ(bind(3, "F.STR"), 0) << c.name;
        const auto& slot = string_store::view(store).slot(3);
        EXPECT_EQ(slot.record_length, c.length) << c.name;
        EXPECT_EQ(slot.header_length, c.header) << c.name;
        EXPECT_EQ(slot.record_count, c.count) << c.name;
        EXPECT_EQ(dir.read("F.STR"), c.bytes) << c.name << ": a read-only binding changes nothing";
    }
}

TEST_F(binding_test, record_count_is_learned_again_at_every_opening) {
    dir.write("G.STR", "\xFF\xFF\x20");
    ASSERT_EQ(bind(1, "G.STR"), 0);
    EXPECT_EQ(store.string_count(1), 0);
    dir.write("G.STR", "\xFF\xFF\x20" + std::string(64, 'x'));
    // The text drawn doesn't matter: the call sets the count from the file's present length, here
    // 64 / 32 = 2.
    store.pick_random_string(1);  // opens the file again
    EXPECT_EQ(store.string_count(1), 2);
}

TEST_F(binding_test, a_zero_length_byte_is_read_again_at_the_next_opening) {
    // The explicit size keeps the zero byte; a conversion from the bare literal would stop before
    // it.
    dir.write("Z.STR", std::string("\xFF\xFF\x00", 3));
    ASSERT_EQ(bind(1, "Z.STR"), 0);
    dir.write("Z.STR", string_file(10, {"one", "two"}));
    // A record length of 0 makes this call return early, but only after attaching the file, so the
    // new length of 10 must be learned during that opening.
    store.pick_random_string(1);
    EXPECT_EQ(string_store::view(store).slot(1).record_length, 10);
    EXPECT_EQ(store.string_count(1), 2);
}

TEST_F(binding_test, directory_and_name_are_joined_with_one_backslash) {
    std::string dos_dir = "C:" + dir.path();
    for (char& c : dos_dir)
        if (c == '/') c = '\\';
    dir.write("A.STR", string_file(10, {}));
    ASSERT_EQ(store.open_string_file(1, dos_dir.c_str(), "A.STR", 0), 0);
    EXPECT_EQ(string_store::view(store).slot(1).path, dos_dir + "\\A.STR");
    // A directory that already ends in a backslash must not get a second one.
    ASSERT_EQ(store.open_string_file(1, (dos_dir + "\\").c_str(), "A.STR", 0), 0);
    EXPECT_EQ(string_store::view(store).slot(1).path, dos_dir + "\\A.STR");

    // No directory: the bare name, relative to the current directory.
    char* cwd = ::getcwd(nullptr, 0);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    EXPECT_EQ(store.open_string_file(2, nullptr, "A.STR", 0), 0);
    EXPECT_EQ(string_store::view(store).slot(2).path, "A.STR");
    EXPECT_EQ(store.open_string_file(3, "", "A.STR", 0), 0);
    EXPECT_EQ(string_store::view(store).slot(3).path, "A.STR");
    // The current directory belongs to the whole process, so it is put back for the tests that
    // follow.
    ASSERT_EQ(::chdir(cwd), 0);
    std::free(cwd);
}

TEST_F(binding_test, file_numbers_outside_0_to_6_bind_nothing) {
    dir.write("A.STR", string_file(10, {"x"}));
    ASSERT_EQ(bind(0, "A.STR"), 0);
    ASSERT_EQ(bind(6, "A.STR"), 0);
    // The file exists and can be bound, so -1 comes from the number alone. -1 and 7 lie just
    // outside the range, the other two are the limits of int16_t.
    for (std::int16_t n : {-1, 7, 32767, -32768}) EXPECT_EQ(bind(n, "A.STR", 1), -1) << n;
    // The refused numbers must not have touched the slots at either end of the range.
    EXPECT_EQ(string_store::view(store).slot(0).path, dir.path() + "\\A.STR");
    EXPECT_GT(string_store::view(store).slot(0).handle, 0);
    EXPECT_EQ(string_store::view(store).slot(6).record_count, 1);
}

TEST_F(binding_test, a_failed_binding_leaves_the_slot_unbound) {
    dir.write("A.STR", string_file(10, {"x"}));
    ASSERT_EQ(bind(4, "A.STR"), 0);
    // A failed binding doesn't fall back to the earlier good one: the slot ends up empty.
    EXPECT_EQ(bind(4, "MISSING.STR"), -1);
    const auto& slot = string_store::view(store).slot(4);
    EXPECT_TRUE(slot.path.empty());
    EXPECT_EQ(slot.record_count, 0);
    EXPECT_STREQ(store.fetch_string(4, 1), "");
}

TEST_F(binding_test, rebinding_closes_the_open_handle) {
    dir.write("A.STR", string_file(10, {"x"}));
    ASSERT_EQ(bind(0, "A.STR"), 0);
    // Counted after the first binding, so the one extra close below is that of the old handle; the
    // new one stays open until close_string_files.
    const auto closes = os.calls(platform::host_call::close);
    ASSERT_EQ(bind(0, "A.STR"), 0);
    EXPECT_EQ(os.calls(platform::host_call::close), closes + 1);
    store.close_string_files();
    EXPECT_EQ(string_store::view(store).slot(0).handle, 0);
    EXPECT_EQ(string_store::view(store).slot(0).record_count, 1);  // the binding stays
}

TEST_F(binding_test, handles_are_never_zero_even_with_descriptor_0_free) {
    dir.write("A.STR", string_file(10, {"x"}));
    // open gives the lowest free descriptor, so with 0 closed the next open would get it. The
    // store takes a handle of 0 to mean no open file, so 0 must never serve as one. The copy lets
    // standard input be restored at the end.
    const int saved = ::dup(0);
    ::close(0);
    EXPECT_EQ(bind(0, "A.STR"), 0);
    EXPECT_GT(string_store::view(store).slot(0).handle, 0);
    EXPECT_STREQ(store.fetch_string(0, 1), "x");
    ::dup2(saved, 0);
    ::close(saved);
}

}  // namespace
