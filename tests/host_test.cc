/*
 * Exercises the platform::host wrapper and the string store on top of it, using real descriptors
 * and failures set up in advance. Tests that close standard streams run in a forked child, so
 * their checks come back as exit codes, not as gtest failures. The store tests bind a file through
 * a fixture and read through its host, so a failure set on that host shows up in what the store
 * returns.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/host.h"
#include "tests/store_fixture.h"

namespace {

// In a child, so the test process keeps its own standard streams.
int in_child(void (*body)()) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which no exit status (0 to 255) can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(host, never_hands_out_a_standard_descriptor) {
    EXPECT_EQ(in_child([] {
                  ::close(0);
                  ::close(1);
                  ::close(2);
                  platform::host os;
                  // With 0, 1 and 2 free, a plain open would return 0 first, since the lowest free
                  // number is taken; four opens go one past the three standard places.
                  for (int k = 0; k < 4; ++k)
                      if (os.open("/dev/null", O_RDONLY) < 3) ::_exit(1);
              }),
              0);
}

TEST(host, points_closed_standard_streams_at_dev_null) {
    EXPECT_EQ(in_child([] {
                  ::close(1);
                  platform::host os;
                  os.guard_standard_streams();
                  if (!os.is_open(1) || os.write(1, "x", 1) != 1) ::_exit(1);
                  const int fd = os.open("/dev/null", O_RDONLY);
                  if (fd < 3) ::_exit(2);
              }),
              0);
}

TEST(host, can_hold_a_closed_standard_output_where_writes_fail) {
    EXPECT_EQ(in_child([] {
                  ::close(1);
                  platform::host os;
                  os.guard_standard_streams(true);
                  if (!os.is_open(1)) ::_exit(1);
                  // Cleared first so that EBADF can only come from this write.
                  errno = 0;
                  if (os.write(1, "x", 1) != -1 || errno != EBADF) ::_exit(2);
                  if (os.open("/dev/null", O_RDONLY) < 3) ::_exit(3);
              }),
              0);
}

TEST(host, fails_the_nth_call_of_a_kind_with_its_error) {
    platform::host os;
    os.fail_call(platform::host_call::open, 2, ENOSPC);
    const int first = os.open("/dev/null", O_RDONLY);
    EXPECT_GE(first, 3);
    EXPECT_EQ(os.open("/dev/null", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOSPC);
    const int third = os.open("/dev/null", O_RDONLY);
    EXPECT_GE(third, 3);
    // The call made to fail is counted as well.
    EXPECT_EQ(os.calls(platform::host_call::open), 3);
    os.close(first);
    os.close(third);
}

TEST(host, a_replaced_entry_is_what_the_wrappers_call) {
    platform::host os;
    os.ops().read = [](int, void*, std::size_t) -> ssize_t {
        errno = EIO;
        return -1;
    };
    char c;
    EXPECT_EQ(os.read(0, &c, 1), -1);
    EXPECT_EQ(errno, EIO);
}

TEST(read_all_strings, gives_every_record_and_fails_on_a_read_error) {
    test::store_fixture f;
    // With 8-byte records, "seven!!" leaves one byte over, while "eightbyt" fills its record and
    // leaves no room for a NUL to end it.
    f.dir.write("A.STR", test::string_file(8, {"one", "", "seven!!", "eightbyt"}));
    ASSERT_EQ(f.bind(2, "A.STR"), 0);
    std::vector<std::string> texts;
    ASSERT_TRUE(f.store.read_all_strings(2, texts));
    EXPECT_EQ(texts, (std::vector<std::string>{"one", "", "seven!!", "eightbyt"}));
    EXPECT_EQ(string_store::view(f.store).slot(2).handle, 0) << "the handle is released";

    f.os.fail_call(platform::host_call::pread, 1);
    EXPECT_FALSE(f.store.read_all_strings(2, texts));
    // The vector still held four texts from the read that worked, so a failed read must empty it.
    EXPECT_TRUE(texts.empty());
    EXPECT_FALSE(f.store.read_all_strings(7, texts));
}

TEST(store_view, a_file_number_outside_the_table_is_an_unbound_slot) {
    test::store_fixture f;
    for (std::int16_t n : {-1, 7, 32767}) EXPECT_TRUE(string_store::view(f.store).slot(n).path.empty()) << n;
}

}  // namespace
