#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <gtest/gtest.h>

#include "platform/dos_path.h"
#include "tests/test_util.h"

namespace {

// DOS form of a host path: backslashes, upper case.
std::string dos_form(const std::string& host) {
    std::string s = host;
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

std::string contents(int fd) {
    char buf[64];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

class dos_path_test : public testing::Test {
protected:
    void SetUp() override {
        dir.write("menu.c", "menu");
        dir.make_dir("Sub");
        dir.write("Sub/Inner.TXT", "inner");
        dir.write("AB", "upper");
        dir.write("ab", "lower");
        dir.make_dir("DIR");
    }
    test::temp_dir dir;
    platform::host os;
    platform::path_lookup paths{os};
};

TEST_F(dos_path_test, components_are_found_whatever_their_case) {
    struct {
        std::string dos;
        const char* expect;
    } cases[] = {
        {dos_form(dir.path()) + "\\MENU.C", "menu"},
        {dos_form(dir.path()) + "\\sub\\inner.txt", "inner"},
        {dir.path() + "/SUB/INNER.TXT", "inner"},
        {dos_form(dir.path()) + "\\\\Sub\\\\INNER.txt", "inner"},
        {dos_form(dir.path()) + "\\AB", "upper"},  // exact match first
        {dos_form(dir.path()) + "\\ab", "lower"},
        {dos_form(dir.path()) + "\\Ab", "upper"},  // else first in name order
        {"C:" + dos_form(dir.path()) + "\\Menu.C", "menu"},  // a drive is the host root
    };
    for (const auto& c : cases) {
        const int fd = paths.open(c.dos, O_RDONLY);
        ASSERT_GE(fd, 0) << c.dos;
        EXPECT_EQ(contents(fd), c.expect) << c.dos;
    }
}

TEST_F(dos_path_test, a_directory_is_not_a_file) {
    errno = 0;
    EXPECT_LT(paths.open(dir / "dir", O_RDONLY), 0);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_LT(paths.open(dir / "DIR", O_RDWR | O_CREAT), 0);
}

TEST_F(dos_path_test, a_created_file_keeps_the_name_as_written) {
    const int fd = paths.open(dos_form(dir.path()) + "\\sub\\New.Str", O_RDWR | O_CREAT);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(dir.exists("Sub/New.Str"));
}

TEST_F(dos_path_test, a_missing_file_does_not_open) {
    EXPECT_LT(paths.open(dir / "NOPE.C", O_RDONLY), 0);
    EXPECT_LT(paths.open(dir / "NOPE/MENU.C", O_RDONLY), 0);
}

TEST_F(dos_path_test, a_file_renamed_after_lookup_is_found_again) {
    const std::string dos = dos_form(dir.path()) + "\\MENU.C";
    ::close(paths.open(dos, O_RDONLY));
    ASSERT_EQ(std::rename((dir / "menu.c").c_str(), (dir / "Menu.c").c_str()), 0);
    const int fd = paths.open(dos, O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(contents(fd), "menu");
}

TEST(dos_path, relative_paths_and_drive_relative_names) {
    platform::host os;
    platform::path_lookup paths{os};
    EXPECT_EQ(paths.to_host("C:NAME.C"), "NAME.C");
    EXPECT_EQ(paths.to_host("C:\\"), "/");
    EXPECT_EQ(paths.to_host(""), "");
}

}  // namespace
