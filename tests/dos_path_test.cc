/*
 * Checks how a DOS path is turned into a host path and opened: backslashes act as slashes, a drive
 * letter is dropped, and a component is matched exactly first and then without regard to case. The
 * first fixture builds a real temporary tree and looks names up through a platform::host, which
 * counts calls and can fail a chosen one. The second fixture sets the folders' times far back so
 * that found names are remembered, and its tests then change the tree or the current directory to
 * show that no stale answer comes out.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <gtest/gtest.h>

#include "platform/dos_path.h"
#include "tests/test_util.h"

namespace {

// DOS form of a host path: backslashes, upper case.
std::string dos_form(const std::string& host) {
    // Only the slashes change here; letters keep their case, and the tests append the differently
    // spelled names themselves.
    std::string s = host;
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

// Takes over the descriptor and closes it. A failed read and an empty file both give an empty
// string, and at most 64 bytes are read, which is enough for the short texts used here.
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
        // AB and ab stand side by side, so these tests need a case-sensitive file system.
        dir.write("ab", "lower");
        dir.make_dir("DIR");
    }
    test::temp_dir dir;
    platform::host os;
    // Built from os, which therefore has to be declared before it: members are constructed in the
    // order of their declaration.
    platform::path_lookup paths{os};
};

// A folder that could not be read has not said that a name is missing: the
// lookup fails with its errno, counts as failed, and a creating open makes
// no twin of a file it could not see.
TEST_F(dos_path_test, a_folder_that_cannot_be_read_fails_the_lookup_and_creates_nothing) {
    const struct {
        platform::host_call kind;
        int error;
    } faults[] = {{platform::host_call::opendir, EMFILE}, {platform::host_call::opendir, EIO},
                  {platform::host_call::readdir, EIO}, {platform::host_call::readdir, EMFILE}};
    for (const auto& f : faults) {
        for (int flags : {O_RDONLY, O_RDWR, O_RDWR | O_CREAT}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(f.kind)) + " errno " + std::to_string(f.error) + " flags " +
                         std::to_string(flags));
            // A new host and lookup for each combination, so that the failure count starts at 0
            // and no folder is remembered from the round before.
            platform::host faulty;
            platform::path_lookup lookup{faulty};
            faulty.fail_call(f.kind, 1, f.error);
            // Cleared first, so that a value left over from an earlier call cannot pass for the
            // one expected.
            errno = 0;
            EXPECT_EQ(lookup.open(dos_form(dir.path()) + "\\MENU.C", flags), -1);
            EXPECT_EQ(errno, f.error);
            EXPECT_EQ(lookup.failed_lookups(), 1u);
            EXPECT_FALSE(dir.exists("MENU.C")) << "no twin beside menu.c";
            // The next lookup reads the folder and finds the file.
            const int fd = lookup.open(dos_form(dir.path()) + "\\MENU.C", O_RDONLY);
            EXPECT_EQ(contents(fd), "menu");
        }
    }
    platform::host faulty;
    platform::path_lookup lookup{faulty};
    faulty.fail_call(platform::host_call::readdir, 1, EIO);
    std::string host;
    // This overload reports a failure through its result and errno. The fault is spent on it, so
    // the lookup after it reads the folder and finds menu.c.
    EXPECT_FALSE(lookup.to_host(dos_form(dir.path()) + "\\MENU.C", host));
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(lookup.to_host(dos_form(dir.path()) + "\\MENU.C"), dir / "menu.c");
}

TEST_F(dos_path_test, components_are_found_whatever_their_case) {
    // For "Ab" neither AB nor ab is exact, and AB wins because 'A' (65) sorts before 'a' (97).
    // Doubled backslashes count as one separator.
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
    // POSIX lets a directory be opened for reading, so EISDIR cannot come from a plain open with
    // these flags; the lookup has to refuse the directory DIR that it found for "dir".
    EXPECT_LT(paths.open(dir / "dir", O_RDONLY), 0);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_LT(paths.open(dir / "DIR", O_RDWR | O_CREAT), 0);
}

TEST_F(dos_path_test, a_created_file_keeps_the_name_as_written) {
    // The existing folder Sub is found for "sub"; the spelling as written is kept just for the
    // last component, which does not exist yet.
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
    // Both spellings match MENU.C by folding, but a path kept from the first open would now name a
    // file that is gone.
    ASSERT_EQ(std::rename((dir / "menu.c").c_str(), (dir / "Menu.c").c_str()), 0);
    const int fd = paths.open(dos, O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(contents(fd), "menu");
}

TEST_F(dos_path_test, folding_covers_a_to_z) {
    dir.write("azbycxz", "letters");
    dir.write("zzz", "zeds");
    const int fd = paths.open(dos_form(dir.path()) + "\\AZBYCXZ", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(contents(fd), "letters");
    const int z = paths.open(dos_form(dir.path()) + "\\ZzZ", O_RDONLY);
    ASSERT_GE(z, 0);
    EXPECT_EQ(contents(z), "zeds");
    // Only letters fold: '[' is not '{' and '@' is not '`'.
    dir.write("{x}", "braces");
    // '[' and '{' differ by 32, just as 'X' and 'x' do, so folding that merely set that bit would
    // wrongly open "{x}".
    EXPECT_LT(paths.open(dos_form(dir.path()) + "\\[X]", O_RDONLY), 0);
}

// Directories that changed long ago, so a case-insensitive match is
// remembered; the rule must still hold at the next open.
class dos_path_memory_test : public dos_path_test {
protected:
    void SetUp() override {
        dos_path_test::SetUp();
        dir.write("mods.str", "folded");
        // Ageing comes last, since adding a file to a folder updates the folder's modification
        // time.
        age(dir.path());
    }
    static void age(const std::string& path) {
        const timespec old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), old, 0);
    }
    std::string open_read(const std::string& dos) {
        const int fd = paths.open(dos, O_RDONLY);
        return fd < 0 ? "<none>" : contents(fd);
    }
};

TEST_F(dos_path_memory_test, an_exact_match_that_appears_later_wins) {
    const std::string dos = dos_form(dir.path()) + "\\MODS.STR";
    EXPECT_EQ(open_read(dos), "folded");
    // The first open finds the name by scanning; the second can use what was remembered, which the
    // new file must then override.
    EXPECT_EQ(open_read(dos), "folded");
    dir.write("MODS.STR", "exact");
    EXPECT_EQ(open_read(dos), "exact");

    // In a folded directory too, and a new first match in name order.
    dir.write("Sub/inner.txt", "exact inner");
    EXPECT_EQ(open_read(dos_form(dir.path()) + "\\SUB\\inner.txt"), "exact inner");
    const std::string other = dos_form(dir.path()) + "\\sub\\INNER.TXT";
    // The writes above made both folders recent again, so they are aged once more before a match
    // can be remembered.
    age(dir / "Sub");
    age(dir.path());
    EXPECT_EQ(open_read(other), "inner");
    // "INNEr.txt" sorts before "Inner.TXT" because 'N' comes before 'n', so it becomes the new
    // first match.
    dir.write("Sub/INNEr.txt", "first in order");
    EXPECT_EQ(open_read(other), "first in order");
}

TEST_F(dos_path_memory_test, a_remembered_mapping_is_not_used_from_another_directory) {
    test::temp_dir elsewhere;
    elsewhere.write("Mods.Str", "elsewhere");
    // Aged to the same time as dir, so the modification time alone cannot tell the two folders
    // apart.
    age(elsewhere.path());
    // With a null buffer getcwd allocates the string itself, and the caller has to free it.
    char* cwd = ::getcwd(nullptr, 0);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    EXPECT_EQ(open_read("MODS.STR"), "folded");
    EXPECT_EQ(open_read("MODS.STR"), "folded");
    ASSERT_EQ(::chdir(elsewhere.path().c_str()), 0);
    EXPECT_EQ(open_read("MODS.STR"), "elsewhere");
    ASSERT_EQ(::chdir(cwd), 0);
    std::free(cwd);
}

TEST_F(dos_path_memory_test, the_spelling_as_written_costs_one_open_and_a_mapping_no_scan) {
    const auto before_open = os.calls(platform::host_call::open), before_scan = os.calls(platform::host_call::opendir);
    ::close(paths.open(dir / "menu.c", O_RDONLY));
    EXPECT_EQ(os.calls(platform::host_call::open), before_open + 1);
    EXPECT_EQ(os.calls(platform::host_call::opendir), before_scan);

    const std::string dos = dos_form(dir.path()) + "\\MODS.STR";
    EXPECT_EQ(open_read(dos), "folded");
    // Taken after the first open, which may scan; the second open must add nothing to it.
    const auto scans = os.calls(platform::host_call::opendir);
    EXPECT_EQ(open_read(dos), "folded");
    EXPECT_EQ(os.calls(platform::host_call::opendir), scans) << "remembered while the directory is unchanged";
}

TEST(dos_path, relative_paths_and_drive_relative_names) {
    platform::host os;
    platform::path_lookup paths{os};
    // Without a slash after the drive the name stays relative; with one, as in the next check, it
    // starts at the host root.
    EXPECT_EQ(paths.to_host("C:NAME.C"), "NAME.C");
    EXPECT_EQ(paths.to_host("C:\\"), "/");
    EXPECT_EQ(paths.to_host(""), "");
}

}  // namespace
