// The checker's host side: the directory walk and whole-file reads.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "check/selection.h"
#include "check/session.h"
#include "platform/directory_walk.h"
#include "platform/whole_file.h"
#include "tests/test_util.h"

namespace {

struct take_all : platform::walk_filter {
    bool enter(std::string_view dir) override { return dir.find("skip") == std::string_view::npos; }
    bool take(std::string_view) override { return true; }
};

TEST(directory_walk, regular_files_in_name_order_without_hidden_folders_or_loops) {
    test::temp_dir d;
    for (const char* dir : {"b", "a", ".git", "a/skip", "a/z"}) d.make_dir(dir);
    for (const char* f : {"b/2.c", "b/1.c", "a/z/x.c", "a/.keep", ".git/h.c", "a/skip/s.c", "top.c"}) d.write(f, "");
    ASSERT_EQ(::symlink("../b", (d / "a/loop").c_str()), 0);             // a folder: not followed
    ASSERT_EQ(::symlink("../top.c", (d / "a/link.c").c_str()), 0);       // a file: taken
    ASSERT_EQ(::symlink("nowhere", (d / "a/dangling.c").c_str()), 0);    // nothing: left out
    platform::host os;
    take_all filter;
    std::vector<std::string> files;
    std::vector<platform::walk_error> errors;
    platform::walk_directory(os, d.path(), filter, files, errors);
    std::vector<std::string> relative;
    for (const std::string& f : files) relative.push_back(f.substr(d.path().size() + 1));
    EXPECT_EQ(relative, (std::vector<std::string>{"a/.keep", "a/link.c", "a/z/x.c", "b/1.c", "b/2.c", "top.c"}));
    EXPECT_TRUE(errors.empty());

    files.clear();
    platform::walk_directory(os, d / "missing", filter, files, errors);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].reason, "No such file or directory");
}

TEST(directory_walk, a_folder_that_cannot_be_read_is_named_and_the_rest_walked) {
    test::temp_dir d;
    d.make_dir("a");
    d.make_dir("b");
    d.write("b/1.c", "");
    platform::host os;
    os.fail_call(platform::host_call::opendir, 2, EACCES);  // the root first, then a
    take_all filter;
    std::vector<std::string> files;
    std::vector<platform::walk_error> errors;
    platform::walk_directory(os, d.path(), filter, files, errors);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].path, d / "a");
    EXPECT_EQ(errors[0].reason, "Permission denied");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], d / "b/1.c");
}

// Folders read on several threads: the same files and errors, in the same
// order, as one thread gives, ignore files of every level included.
TEST(directory_walk, on_threads_gives_what_one_thread_gives) {
    test::temp_dir d;
    std::vector<std::string> expected;
    for (int a = 0; a < 6; ++a) {
        const std::string top = "d" + std::to_string(a);
        d.make_dir(top);
        d.write(top + "/.ignore", "skip_*.c\n");
        for (int b = 0; b < 5; ++b) {
            const std::string mid = top + "/s" + std::to_string(b);
            d.make_dir(mid);
            d.make_dir(mid + "/deep");
            for (const char* f : {"x.c", "skip_y.c", "deep/z.h", "deep/skip_w.c"}) d.write(mid + "/" + f, "");
            if (b == 2) {  // links to themselves: errors
                ASSERT_EQ(::symlink(".ignore", (d / (mid + "/.ignore")).c_str()), 0);
            } else if (b == 3) {
                ASSERT_EQ(::symlink("loop.c", (d / (mid + "/loop.c")).c_str()), 0);
            } else if (b == 4) { d.write(mid + "/.ignore", "!skip_y.c\ndeep/\n");
            }
        }
    }
    d.write("top.c", "");
    platform::host os;
    check::session_options opts;
    std::vector<platform::walk_error> errors1;
    const std::vector<std::string> one = check::walk_selection(os, opts, d.path(), errors1, 1);
    EXPECT_EQ(one.size(), 6u * 5 * 2 + 1);
    EXPECT_EQ(errors1.size(), 18u);  // a looping .ignore is met by the walk and by the filter
    for (const unsigned threads : {2u, 4u, 7u}) {
        std::vector<platform::walk_error> errors;
        EXPECT_EQ(check::walk_selection(os, opts, d.path(), errors, threads), one) << threads;
        ASSERT_EQ(errors.size(), errors1.size());
        for (std::size_t i = 0; i < errors.size(); ++i) {
            EXPECT_EQ(errors[i].path, errors1[i].path);
            EXPECT_EQ(errors[i].reason, errors1[i].reason);
        }
    }
}

TEST(whole_file, reads_everything_and_names_the_reason_of_a_failure) {
    test::temp_dir d;
    const std::string big(200000, 'x');
    d.write("big.c", big);
    d.write("small.c", "abc");
    platform::host os;
    platform::file_buffer buffer;
    std::size_t size = 0;
    std::string why;
    ASSERT_TRUE(platform::read_whole_file(os, d / "big.c", buffer, size, why));
    EXPECT_EQ(std::string(buffer.data(), size), big);
    ASSERT_TRUE(platform::read_whole_file(os, d / "small.c", buffer, size, why));  // the buffer is reused
    EXPECT_EQ(std::string(buffer.data(), size), "abc");

    EXPECT_FALSE(platform::read_whole_file(os, d / "none.c", buffer, size, why));
    EXPECT_EQ(why, "No such file or directory");
    EXPECT_FALSE(platform::read_whole_file(os, d.path(), buffer, size, why));
    EXPECT_EQ(why, "Is a directory");
    os.fail_call(platform::host_call::read, 1, EIO);
    EXPECT_FALSE(platform::read_whole_file(os, d / "small.c", buffer, size, why));
    EXPECT_EQ(why, "Input/output error");
    EXPECT_EQ(size, 0u);

    // A regular file takes one read when it holds the size it had when
    // opened; a file that tells no size (as /proc's do) is read to its end.
    const std::int64_t before = os.calls(platform::host_call::read);
    ASSERT_TRUE(platform::read_whole_file(os, d / "small.c", buffer, size, why));
    EXPECT_EQ(os.calls(platform::host_call::read) - before, 1);
    platform::file_buffer raw;
    ASSERT_TRUE(platform::read_whole_file(os, "/proc/self/status", raw, size, why));
    EXPECT_NE(std::string_view(raw.data(), size).find("\nPid:"), std::string_view::npos);
    ASSERT_TRUE(platform::read_whole_file(os, d / "big.c", raw, size, why));
    EXPECT_EQ(std::string(raw.data(), size), big);
}

// The default number of threads is the CPUs this process may run on
// (taskset), not the machine's; one when the mask cannot be read.
TEST(check_threads, follow_the_cpu_affinity) {
    platform::host os;
    os.ops().sched_getaffinity = [](pid_t, std::size_t, cpu_set_t* set) {
        CPU_ZERO(set);
        for (int cpu : {11, 12, 13}) CPU_SET(cpu, set);
        return 0;
    };
    EXPECT_EQ(check::default_jobs(os), 3u);
    check::session s(os, {}, [](const std::string&) {});
    EXPECT_EQ(s.jobs(), 3u);
    os.fail_call(platform::host_call::cpu_affinity, 1, EINVAL);
    EXPECT_EQ(check::default_jobs(os), 1u);
}

}  // namespace
