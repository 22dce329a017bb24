// strtool lsp, driven over pipes by a scripted client: the framing, the
// JSON-RPC errors, the lifecycle, document sync, and what each request
// answers on a small tree. Positions in documents are checked in-process.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lsp/documents.h"
#include "lsp/uri.h"
#include "tests/test_util.h"

namespace {

using json = nlohmann::json;

using test::SANITIZED;

// How long any one answer may take before the test fails.
constexpr int WAIT_MS = SANITIZED ? 20000 : 5000;
// Upper bound on what fill() lets pile up in buf_, 16 MiB. It covers all unread bytes together, so
// a server that floods the pipe or announces an absurd length fails the test instead of eating
// memory.
constexpr std::size_t MAX_MESSAGE = std::size_t{16} << 20;

// strtool lsp as a child on two pipes, capped in CPU time and (outside the
// sanitizers, which reserve vast address space) in memory.
class client {
public:
    // Makes both pipes, forks, and execs the server in cwd with extra appended after "lsp".
    // Nothing is sent yet: a test calls initialize() itself, so it can also try what happens
    // before that.
    explicit client(const std::string& cwd, const std::vector<std::string>& extra = {}) {
        int to_child[2], from_child[2];
        if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        // In the child the pipe ends become stdin and stdout, and all four originals are closed. A
        // copy of to_child[1] left open here would keep the server's own input from ever reaching
        // end of file after close_input().
        if (pid_ == 0) {
            ::dup2(to_child[0], 0);
            ::dup2(from_child[1], 1);
            ::close(to_child[0]);
            ::close(to_child[1]);
            ::close(from_child[0]);
            ::close(from_child[1]);
            // Resource limits survive execv, so they bind the server and not the test. A server
            // that spins for 30 CPU seconds is ended by a signal, which wait_exit() reports as 128
            // plus the signal number.
            rlimit cpu{30, 30};
            ::setrlimit(RLIMIT_CPU, &cpu);
            // One GiB of address space, soft and hard alike, so a runaway allocation fails inside
            // the server instead of straining the machine.
            if (!SANITIZED) {
                rlimit mem{std::uint64_t{1} << 30, std::uint64_t{1} << 30};
                ::setrlimit(RLIMIT_AS, &mem);
            }
            // A failed chdir or execv leaves through _exit, so the forked copy of the test program
            // runs no destructors or exit handlers. The statuses 126 and 127 then tell the two
            // failures apart in wait_exit().
            if (::chdir(cwd.c_str()) != 0) ::_exit(126);
            std::vector<std::string> args = {STRTOOL_BIN, "lsp"};
            args.insert(args.end(), extra.begin(), extra.end());
            // argv holds bare pointers into the strings of args, so args must not change or grow
            // once this is filled. execv needs the closing null pointer.
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(STRTOOL_BIN, argv.data());
            ::_exit(127);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        // The child's ends were just closed on this side. If the test still held from_child[1],
        // read() would never report end of file when the server dies, and a held to_child[0] would
        // keep writes to a dead server from failing.
        in_ = to_child[1];
        out_ = from_child[0];
        // Our own writes to a server that is gone must fail, not kill the test.
        ::signal(SIGPIPE, SIG_IGN);
    }
    // Ends the server however the test left it, also when an assertion returned early or a helper
    // threw. SIGKILL is followed by waitpid so that no zombie stays; both are skipped once
    // wait_exit() has reaped the child, since its pid may by then belong to another process.
    ~client() {
        close_input();
        close_output();
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would close the same descriptors and kill the same pid a second time.
    client(const client&) = delete;
    client& operator=(const client&) = delete;

    // Writes bytes exactly as given, with no framing, so tests can send broken messages. write()
    // may take only part of a block, hence the loop. A failed write returns silently; the test
    // notices at its next read, when next() throws.
    void raw(const std::string& bytes) {
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t n = ::write(in_, bytes.data() + at, bytes.size() - at);
            if (n <= 0) return;
            at += static_cast<std::size_t>(n);
        }
    }
    // The length is that of the dumped body in bytes, not characters: a two-byte é counts 2. It is
    // static and separate from send() so that a test can join several frames into one write.
    static std::string framed(const json& m) {
        const std::string body = m.dump();
        return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    void send(const json& m) { raw(framed(m)); }
    // Carries no id, which is what makes it a notification in JSON-RPC: no answer may be awaited
    // for it. A null params is sent as an explicit null.
    void notify(const std::string& method, const json& params) {
        send({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
    }
    // Uses up an id but sends nothing, so a caller can learn the id first, or send the request
    // without waiting for its response.
    json request_message(const std::string& method, const json& params) {
        return {{"jsonrpc", "2.0"}, {"id", next_id_++}, {"method", method}, {"params", params}};
    }
    // The response to a request; notifications met on the way are kept.
    json request(const std::string& method, const json& params = json::object()) {
        const json m = request_message(method, params);
        send(m);
        return response_to(m["id"]);
    }
    // Reads until a message without a method carries this id. Messages with a method go to seen in
    // order of arrival, but a response with another id is dropped, so with several requests in
    // flight they must be awaited in the order they are answered.
    json response_to(const json& id) {
        for (;;) {
            const json m = next();
            if (!m.contains("method") && m.value("id", json()) == id) return m;
            if (m.contains("method")) seen.push_back(m);
        }
    }
    // The next message from the server; fails the test at the deadline.
    json next() {
        // Whole messages already in buf_ are handed out before more is read, because one read can
        // bring several. The wait of WAIT_MS starts anew with each block, so it limits silence,
        // not the total time.
        for (;;) {
            if (auto m = take()) return *m;
            if (!fill()) throw std::runtime_error("the server sent nothing more in time");
        }
    }
    // The next notification of method (seen ones first) that pred takes.
    json notification(const std::string& method, const std::function<bool(const json&)>& pred = nullptr) {
        // Matches on the method alone, so it finds requests made by the server, such as
        // workspace/applyEdit, as well as notifications. A response read while waiting here is
        // lost, so answers should be collected first.
        for (;;) {
            for (std::size_t k = 0; k < seen.size(); ++k)
                if (seen[k]["method"] == method && (!pred || pred(seen[k]["params"]))) {
                    // Copied before the erase, which would leave a reference into seen dangling.
                    // Taking the message out means the next call with the same method finds the
                    // following one.
                    json m = seen[k];
                    seen.erase(seen.begin() + static_cast<std::ptrdiff_t>(k));
                    return m["params"];
                }
            json m = next();
            if (m.contains("method")) seen.push_back(m);
        }
    }
    // Does the whole handshake and returns the full response, with result or error still inside.
    // Options left null are omitted from the params rather than sent as null, so the server's
    // defaults apply.
    json initialize(const std::string& root, json capabilities = json::object(), json options = nullptr) {
        json params = {{"processId", nullptr},
                       {"rootUri", lsp::path_to_uri(root)},
                       {"capabilities", std::move(capabilities)}};
        if (!options.is_null()) params["initializationOptions"] = options;
        json r = request("initialize", params);
        notify("initialized", json::object());
        return r;
    }
    // The exit status, or -1 if it did not end in time (it is then killed).
    int wait_exit() {
        // waitpid has no timeout, so it is polled with WNOHANG every 10 ms until the deadline. The
        // steady clock keeps a change of the system time from shortening or stretching the wait.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            const pid_t got = ::waitpid(pid_, &status, WNOHANG);
            if (got == pid_) {
                // From here on the pid is reaped and must not be signalled, which the destructor
                // checks. A death by signal is mapped as a shell does it: SIGKILL, number 9, gives
                // 137.
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            ::usleep(10000);
        }
        // The child is still running here and exited_ is still false, so the kill is left to the
        // destructor.
        return -1;
    }
    // Gives the server end of file on its stdin. Setting -1 makes a second call harmless: the
    // number may since have been given to another open file, which a repeated close would hit.
    void close_input() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }
    void close_output() {
        if (out_ >= 0) ::close(out_);
        out_ = -1;
    }

    std::vector<json> seen;  // notifications and server requests not yet looked at

private:
    // Cuts one whole frame off the front of buf_, or returns nothing and leaves buf_ untouched
    // until more has arrived. For "Content-Length: 2", a blank line and "{}", the colon is at 14
    // and end at 17, so 17 + 4 + 2 = 23 bytes are needed.
    std::optional<json> take() {
        const std::size_t end = buf_.find("\r\n\r\n");
        if (end == std::string::npos) return std::nullopt;
        // The number is taken from after the first colon, so Content-Length has to be the first
        // header. stoul skips the space before the digits and throws if there are none, which
        // fails the test.
        const std::size_t colon = buf_.find(':');
        const std::size_t length = std::stoul(buf_.substr(colon + 1, end - colon - 1));
        if (buf_.size() < end + 4 + length) return std::nullopt;
        // A body that is not valid JSON makes parse throw, so each message a test gets has also
        // been checked for form.
        json m = json::parse(buf_.substr(end + 4, length));
        buf_.erase(0, end + 4 + length);
        return m;
    }
    // One poll and one read. It returns false on a timeout, an error or end of file alike. When
    // the server dies, poll wakes at once and read gives 0, so the test fails without sitting out
    // the full wait.
    bool fill() {
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, WAIT_MS) <= 0) return false;
        char block[65536];
        const ssize_t n = ::read(out_, block, sizeof block);
        if (n <= 0) return false;
        buf_.append(block, static_cast<std::size_t>(n));
        if (buf_.size() > MAX_MESSAGE) throw std::runtime_error("a message too big to be real");
        return true;
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    bool exited_ = false;
    // Bytes read but not yet parsed: it can hold part of a frame or several frames, and it starts
    // at a frame's first header byte.
    std::string buf_;
    std::int64_t next_id_ = 1;
};

// Lines and characters count from 0, as the protocol has it; what one character unit is depends on
// the encoding agreed at initialize.
json pos(int line, int character) { return {{"line", line}, {"character", character}}; }
// The end is exclusive: range(4, 9, 4, 27) covers columns 9 to 26, the 18 characters of
// "get_stringx(4, 15)".
json range(int l1, int c1, int l2, int c2) { return {{"start", pos(l1, c1)}, {"end", pos(l2, c2)}}; }

// A small tree: a string file bound through STR_MOD.CFG, a header naming
// texts, and a source using them.
class lsp_tree : public ::testing::Test {
protected:
    // Builds the tree with the strtool binary itself, so a broken import shows up here. The ASSERT
    // is fatal, and a fatal failure in SetUp keeps the test body from running.
    void SetUp() override {
        dir.write("STR_MOD.CFG", "Test board\r\nstrings\\\r\nsrc\\\r\n");
        dir.make_dir("strings");
        dir.make_dir("src");
        // Five records. Text 2 is empty, which the server treats like an absent one, text 4 is
        // long enough to be cut in a hint, and there is no 15, the number the tests use for a text
        // that does not exist.
        const test::run_result r = test::run(STRTOOL_BIN, {"import", "strings/MODS.STR"}, dir.path(),
                                             "#length 100\n1\tWelcome aboard, traveller!\n2\t\n3\tPassword: \n"
                                             "4\tA text long enough that any hint showing it must be cut short\n5\tGoodbye.\n");
        ASSERT_EQ(r.status, 0) << r.err;
        // The second enumerator follows on from the first, so MSG_LONG is 4. Tests rely on the
        // columns too: the 1 after MSG_WELCOME is at column 20, and MSG_LONG spans 25 to 33.
        dir.write("src/board.h", "#define MSG_WELCOME 1\nenum { MSG_PASSWORD = 3, MSG_LONG };\n");
        dir.write("src/bbs.c", BBS);
        root = dir.path();
        bbs = lsp::path_to_uri(dir / "src/bbs.c");
        header = lsp::path_to_uri(dir / "src/board.h");
    }
    // Sends the buffer's text and waits for nothing. The text given here is what the server
    // judges, whatever is on disk.
    void open(client& c, const std::string& uri, const std::string& text, int version = 1) {
        c.notify("textDocument/didOpen",
                 {{"textDocument", {{"uri", uri}, {"languageId", "c"}, {"version", version}, {"text", text}}}});
    }
    // Codes in the order the server lists them, so a comparison with a vector checks order and
    // count as well.
    static std::vector<std::string> codes(const json& diagnostics) {
        std::vector<std::string> out;
        for (const json& d : diagnostics["diagnostics"]) out.push_back(d["code"]);
        return out;
    }
    // The last diagnostics published for uri by now: a request is answered
    // only after what the notifications before it changed was published.
    static json latest(client& c, const std::string& uri) {
        (void)c.request("$/sync");
        json last;
        std::vector<json> rest;
        // Takes every publication for uri out of seen and keeps the newest, leaving the other
        // messages in order. A second call therefore needs a fresh publication, or it throws
        // below; that is how tests prove that a change made the server publish again.
        for (json& m : c.seen) {
            if (m["method"] == "textDocument/publishDiagnostics" && m["params"]["uri"] == uri) last = m["params"];
            else rest.push_back(std::move(m));
        }
        c.seen = std::move(rest);
        if (last.is_null()) throw std::runtime_error("no diagnostics for " + uri);
        return last;
    }

    // Many expectations are columns in this text, so editing a line moves them. Each call starts
    // at column 9, after four blanks and "show(", its file number is at 21 and its text number at
    // 24. The calls name texts 1, 15, 3, 1 and 4 of file 4.
    static inline const std::string BBS =
        "#include \"board.h\"\n"                       // 0
        "void logon(void)\n"                           // 1
        "{\n"                                          // 2
        "    show(get_stringx(4, MSG_WELCOME));\n"     // 3
        "    show(get_stringx(4, 15));\n"              // 4
        "    show(get_stringx(4, MSG_PASSWORD));\n"    // 5
        "    show(get_stringx(4, 1));\n"               // 6
        "    show(get_stringx(4, MSG_LONG));\n"        // 7
        "}\n";
    // Clients are locals of the test bodies, so their servers are stopped before the fixture, and
    // dir with it, is destroyed.
    test::temp_dir dir;
    std::string root, bbs, header;
};

// Walks the whole lifecycle on one connection, in order: initialize, a refused second initialize,
// shutdown, a refused request, exit.
TEST_F(lsp_tree, lifecycle_announces_what_it_serves_and_ends_on_exit) {
    client c(root);
    const json r = c.initialize(root);
    const json& caps = r["result"]["capabilities"];
    EXPECT_EQ(caps["positionEncoding"], "utf-16");
    // In the protocol 2 means incremental sync: the client sends changed ranges, not the whole
    // text each time.
    EXPECT_EQ(caps["textDocumentSync"]["change"], 2);
    for (const char* provider : {"hoverProvider", "definitionProvider", "referencesProvider", "inlayHintProvider"})
        EXPECT_EQ(caps[provider], true) << provider;
    // This capability is an object of options rather than a plain true, so only its presence is
    // checked.
    EXPECT_TRUE(caps.contains("completionProvider"));
    EXPECT_EQ(caps["executeCommandProvider"]["commands"], json::array({"strtool.addText", "strtool.moveLiteral"}));
    EXPECT_EQ(r["result"]["serverInfo"]["name"], "strtool");
    // A second initialize is refused; shutdown then leaves only exit.
    EXPECT_EQ(c.request("initialize", {{"capabilities", json::object()}})["error"]["code"], -32602);
    EXPECT_TRUE(c.request("shutdown", nullptr)["result"].is_null());
    EXPECT_EQ(c.request("textDocument/hover", {{"textDocument", {{"uri", bbs}}}, {"position", pos(0, 0)}})["error"]["code"],
              -32600);
    // exit after shutdown ends with status 0; without the shutdown it is 1, as another test below
    // shows.
    c.notify("exit", nullptr);
    EXPECT_EQ(c.wait_exit(), 0);
}

TEST_F(lsp_tree, a_string_file_it_cannot_read_is_named_with_the_reason) {
    client c(root, {"--bind", "3=strings/NONE.STR"});
    c.initialize(root);
    const json shown = c.notification("window/showMessage");
    const std::string message = shown["message"];
    EXPECT_NE(message.find("cannot read string file "), std::string::npos) << message;
    // The expected reason is built with strerror because its wording belongs to the platform's C
    // library.
    EXPECT_NE(message.find(std::string("NONE.STR (file 3): ") + std::strerror(ENOENT)), std::string::npos) << message;
    c.notify("exit", nullptr);
    c.wait_exit();
}

TEST_F(lsp_tree, exit_without_shutdown_is_status_1_and_utf8_is_taken_when_offered) {
    client c(root);
    // utf-8 is offered second and still chosen. The lifecycle test offers nothing and gets utf-16,
    // the protocol's default.
    const json r = c.initialize(root, {{"general", {{"positionEncodings", {"utf-16", "utf-8"}}}}});
    EXPECT_EQ(r["result"]["capabilities"]["positionEncoding"], "utf-8");
    c.notify("exit", nullptr);
    EXPECT_EQ(c.wait_exit(), 1);
}

TEST_F(lsp_tree, requests_before_initialize_are_refused_and_notifications_dropped) {
    client c(root);
    // Sent before the handshake on purpose. A notification cannot be answered, so dropping it is
    // the only way to refuse it, while the hover request below gets -32002, server not
    // initialized.
    open(c, bbs, BBS);
    EXPECT_EQ(c.request("textDocument/hover", {{"textDocument", {{"uri", bbs}}}, {"position", pos(3, 10)}})["error"]["code"],
              -32002);
    c.initialize(root);
    // The open before initialize was dropped: nothing is published for it.
    EXPECT_EQ(c.request("$/sync")["error"]["code"], -32601);
    for (const json& m : c.seen) EXPECT_NE(m["method"], "textDocument/publishDiagnostics");
}

// All the cases go over one connection, so each also checks that the server found the start of the
// next message after the bad one before it.
TEST_F(lsp_tree, bad_messages_get_errors_and_the_server_goes_on) {
    client c(root);
    c.initialize(root);
    // Frames a raw string with a correct length. client::framed() cannot serve here, since it
    // takes a json value and some of these bodies do not parse.
    auto body = [](const std::string& b) { return "Content-Length: " + std::to_string(b.size()) + "\r\n\r\n" + b; };
    struct bad {
        const char* what;
        std::string bytes;
        int code;
        // The id the error must carry: the request's own where it could be read, else null.
        json id;
    };
    // The codes are JSON-RPC's: -32700 for bytes that do not parse, -32600 for JSON that is no
    // valid request, -32601 for an unknown method, -32602 for bad params. Brackets count as
    // nesting only outside strings: 100000 real ones are refused as -32600, while 1000 inside a
    // method name merely make an unknown method.
    const bad cases[] = {
        {"garbage header", "Garbage here\r\n\r\n", -32700, nullptr},
        {"length not a number", "Content-Length: twelve\r\n\r\n", -32700, nullptr},
        {"header without a colon", "Content-Length 12\r\nhello\r\n\r\n", -32700, nullptr},
        {"header too long", std::string(9000, 'x') + "\r\n\r\n", -32700, nullptr},
        {"body not JSON", body("{\"jsonrpc\": \"2.0\", "), -32700, nullptr},
        {"body a list", body("[1, 2, 3]"), -32600, nullptr},
        {"nested too deep", body(std::string(100000, '[') + std::string(100000, ']')), -32600, nullptr},
        {"deep inside a string is fine", body(R"({"jsonrpc":"2.0","id":12,"method":")" + std::string(1000, '[') + "\"}"), -32601, 12},
        {"wrong version", body(R"({"jsonrpc":"1.0","id":7,"method":"shutdown"})"), -32600, 7},
        {"method not a string", body(R"({"jsonrpc":"2.0","id":8,"method":12})"), -32600, 8},
        {"id an object", body(R"({"jsonrpc":"2.0","id":{},"method":"shutdown"})"), -32600, nullptr},
        {"unknown method", body(R"({"jsonrpc":"2.0","id":"x","method":"textDocument/noSuchThing"})"), -32601, "x"},
        {"params missing", body(R"({"jsonrpc":"2.0","id":9,"method":"textDocument/hover"})"), -32602, 9},
        {"position not a number",
         body(R"({"jsonrpc":"2.0","id":10,"method":"textDocument/hover","params":{"textDocument":{"uri":"file:///x.c"},"position":{"line":"a","character":0}}})"),
         -32602, 10},
        {"not a file URI",
         body(R"({"jsonrpc":"2.0","id":11,"method":"textDocument/hover","params":{"textDocument":{"uri":"http://x/y.c"},"position":{"line":0,"character":0}}})"),
         -32602, 11},
    };
    for (const bad& b : cases) {
        c.raw(b.bytes);
        // Takes the next message whatever its id, because many of these errors carry none. Each
        // case must give exactly one message: a second one would be read as the answer to the next
        // case.
        const json m = c.next();
        ASSERT_TRUE(m.contains("error")) << b.what << ": " << m.dump();
        EXPECT_EQ(m["error"]["code"], b.code) << b.what;
        EXPECT_EQ(m["id"], b.id) << b.what;
    }
    // A bad notification gets no answer; the server is still there.
    c.raw(body(R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":"file:///nowhere.c"},"contentChanges":[]}})"));
    // response_to() would skip an error sent for the bad notification, so this shows only that the
    // server still reads and answers.
    EXPECT_TRUE(c.request("shutdown", nullptr)["result"].is_null());
    c.notify("exit", nullptr);
    EXPECT_EQ(c.wait_exit(), 0);
}

TEST_F(lsp_tree, a_body_past_the_limit_is_skipped_unread) {
    client c(root);
    c.initialize(root);
    // 65 MiB announced, never sent whole: refused at the header, then skipped.
    const std::size_t big = (std::size_t{65} << 20);
    // Only the header goes out. The error must come now, before any of the body is sent, so the
    // server cannot be waiting for, or storing, the 65 MiB.
    c.raw("Content-Length: " + std::to_string(big) + "\r\n\r\n");
    EXPECT_EQ(c.next()["error"]["code"], -32700);
    const std::string filler(1 << 20, ' ');
    // Sends exactly the announced count: 65 blocks of 1 MiB, with min() there for a size that does
    // not divide evenly. The pipe holds far less, so this finishes only if the server keeps
    // draining it. One byte too many or too few would spoil the framing of the shutdown that
    // follows.
    for (std::size_t sent = 0; sent < big; sent += filler.size()) c.raw(filler.substr(0, std::min(filler.size(), big - sent)));
    EXPECT_TRUE(c.request("shutdown", nullptr)["result"].is_null());
}

TEST_F(lsp_tree, a_request_cancelled_before_its_turn_is_answered_as_cancelled) {
    client c(root);
    c.initialize(root);
    open(c, bbs, BBS);
    const json hover = c.request_message("textDocument/hover", {{"textDocument", {{"uri", bbs}}}, {"position", pos(3, 10)}});
    // Both frames go out in one write, so the cancellation can already be waiting when the server
    // takes up the hover. Sent one by one, the hover could be answered first. The expected code
    // -32800 is the protocol's request cancelled.
    c.raw(client::framed(hover) + client::framed({{"jsonrpc", "2.0"}, {"method", "$/cancelRequest"}, {"params", {{"id", hover["id"]}}}}));
    EXPECT_EQ(c.response_to(hover["id"])["error"]["code"], -32800);
}

TEST_F(lsp_tree, diagnostics_arrive_and_follow_edits_in_other_buffers) {
    client c(root);
    c.initialize(root);
    open(c, bbs, BBS);
    json d = latest(c, bbs);
    ASSERT_EQ(codes(d), std::vector<std::string>{"missing-text"});
    const json& missing = d["diagnostics"][0];
    EXPECT_EQ(missing["range"], range(4, 9, 4, 27));
    EXPECT_EQ(d["version"], 1);
    EXPECT_EQ(missing["severity"], 1);
    EXPECT_NE(missing["message"].get<std::string>().find("text 15 is not in strings/MODS.STR"), std::string::npos);

    // The header, edited unsaved: MSG_WELCOME now names the empty text 2.
    const std::string h = "#define MSG_WELCOME 1\nenum { MSG_PASSWORD = 3, MSG_LONG };\n";
    // Opened with the same text as on disk, so opening changes no value; the edit that follows
    // does.
    open(c, header, h);
    (void)latest(c, header);
    // Columns 20 to 21 are the single digit 1. Only the header's buffer changes, yet bbs.c has to
    // be judged again since it takes MSG_WELCOME from there.
    c.notify("textDocument/didChange", {{"textDocument", {{"uri", header}, {"version", 2}}},
                                        {"contentChanges", {{{"range", range(0, 20, 0, 21)}, {"text", "2"}}}}});
    d = latest(c, bbs);
    EXPECT_EQ(codes(d), (std::vector<std::string>{"missing-text", "missing-text"}));
    EXPECT_EQ(d["diagnostics"][0]["range"]["start"], pos(3, 9));

    // Closing the header's buffer puts the file's own value back.
    c.notify("textDocument/didClose", {{"textDocument", {{"uri", header}}}});
    // The closed header gets an empty list, which clears whatever the client still shows for it.
    EXPECT_TRUE(latest(c, header)["diagnostics"].empty());
    EXPECT_EQ(codes(latest(c, bbs)), std::vector<std::string>{"missing-text"});
}

TEST_F(lsp_tree, a_string_file_changed_on_disk_is_read_again) {
    client c(root);
    // Announcing dynamicRegistration makes the server ask for file watching through
    // client/registerCapability. That is a request, but the test never answers it and the server
    // carries on.
    c.initialize(root, {{"workspace", {{"didChangeWatchedFiles", {{"dynamicRegistration", true}}}}}});
    const json reg = c.notification("client/registerCapability");
    EXPECT_EQ(reg["registrations"][0]["method"], "workspace/didChangeWatchedFiles");
    open(c, bbs, BBS);
    EXPECT_EQ(codes(latest(c, bbs)).size(), 1u);
    // Written by a separate strtool process, so the server can learn of it only from the
    // notification that follows, where type 2 means changed.
    ASSERT_EQ(test::run(STRTOOL_BIN, {"put", "strings/MODS.STR", "15", "Goodbye."}, root).status, 0);
    c.notify("workspace/didChangeWatchedFiles",
             {{"changes", {{{"uri", lsp::path_to_uri(dir / "strings/MODS.STR")}, {"type", 2}}}}});
    EXPECT_TRUE(latest(c, bbs)["diagnostics"].empty());
}

TEST_F(lsp_tree, a_header_changed_or_gone_on_disk_judges_its_users_again) {
    client c(root);
    c.initialize(root);
    open(c, bbs, BBS);
    ASSERT_EQ(codes(latest(c, bbs)), std::vector<std::string>{"missing-text"});
    // MSG_WELCOME now names the empty text 2: only the header is read again.
    dir.write("src/board.h", "#define MSG_WELCOME 2\nenum { MSG_PASSWORD = 3, MSG_LONG };\n");
    c.notify("workspace/didChangeWatchedFiles", {{"changes", {{{"uri", header}, {"type", 2}}}}});
    EXPECT_EQ(codes(latest(c, bbs)), (std::vector<std::string>{"missing-text", "missing-text"}));
    // Gone: the names it gave are gone too.
    std::filesystem::remove(dir / "src/board.h");
    // Type 3 means deleted. The buffer of bbs.c is not touched; its names simply have no values
    // any more.
    c.notify("workspace/didChangeWatchedFiles", {{"changes", {{{"uri", header}, {"type", 3}}}}});
    const json d = latest(c, bbs);
    EXPECT_EQ(codes(d), (std::vector<std::string>{"not-constant", "missing-text", "not-constant", "not-constant"})) << d.dump();
}

TEST_F(lsp_tree, incremental_edits_count_utf16_units_past_surrogate_pairs) {
    client c(root);
    c.initialize(root);
    // U+1F600 is four bytes and two UTF-16 units; é is two bytes, one unit.
    const std::string line = "/* \xF0\x9F\x98\x80 \xC3\xA9 */ show(get_stringx(4, 15));";
    open(c, bbs, line + "\n");
    json d = latest(c, bbs);
    ASSERT_EQ(codes(d), std::vector<std::string>{"missing-text"});
    // "/* " 3, the emoji 2, " " 1, "é" 1, " */ show(" 9: the call starts at 16.
    EXPECT_EQ(d["diagnostics"][0]["range"]["start"], pos(0, 16));
    // 15 -> 1, by UTF-16 positions, in two steps: remove the 5, then a
    // change that spans a line break added and taken away again.
    const int five = 16 + static_cast<int>(std::string("get_stringx(4, 1").size());
    // Changes in one notification apply in turn, each to the result of the one before. The 5 is at
    // 16 + 16 = 32. The second change pushes everything down a line and the third removes just
    // what was added. Applied to the original text, the third would delete the whole first line.
    c.notify("textDocument/didChange",
             {{"textDocument", {{"uri", bbs}, {"version", 2}}},
              {"contentChanges",
               {{{"range", range(0, five, 0, five + 1)}, {"text", ""}},
                {{"range", range(0, 0, 0, 0)}, {"text", "\xF0\x9F\x98\x80\n"}},
                {{"range", range(0, 0, 1, 0)}, {"text", ""}}}}});
    d = latest(c, bbs);
    EXPECT_EQ(d["version"], 2);
    EXPECT_TRUE(d["diagnostics"].empty()) << d.dump();
    const json hover = c.request("textDocument/hover", {{"textDocument", {{"uri", bbs}}}, {"position", pos(0, 20)}});
    const std::string text = hover["result"]["contents"]["value"];
    EXPECT_NE(text.find("Welcome aboard, traveller!"), std::string::npos) << text;
    // The call is now "get_stringx(4, 1)", 17 units long, so it ends at 16 + 17 = 33.
    EXPECT_EQ(hover["result"]["range"], range(0, 16, 0, 33));
    // A whole-text change replaces everything.
    c.notify("textDocument/didChange",
             {{"textDocument", {{"uri", bbs}, {"version", 3}}}, {"contentChanges", {{{"text", "int x;\n"}}}}});
    EXPECT_TRUE(latest(c, bbs)["diagnostics"].empty());
    // Column 20 lies past the end of "int x;", and the answer is a null result, not an error.
    EXPECT_TRUE(c.request("textDocument/hover", {{"textDocument", {{"uri", bbs}}}, {"position", pos(0, 20)}})["result"].is_null());
}

TEST_F(lsp_tree, utf8_positions_are_bytes) {
    client c(root);
    c.initialize(root, {{"general", {{"positionEncodings", {"utf-8"}}}}});
    open(c, bbs, "/* \xF0\x9F\x98\x80 */ show(get_stringx(4, 15));\n");
    EXPECT_EQ(latest(c, bbs)["diagnostics"][0]["range"]["start"], pos(0, 16));
}

TEST_F(lsp_tree, hover_shows_the_text_the_name_its_uses_and_why_it_is_missing) {
    client c(root);
    c.initialize(root);
    open(c, bbs, BBS);
    // Gives the Markdown text, or an empty string when the server answers null because there is no
    // call at that place.
    auto hover = [&](int line, int character) -> std::string {
        const json r = c.request("textDocument/hover", {{"textDocument", {{"uri", bbs}}}, {"position", pos(line, character)}});
        return r["result"].is_null() ? "" : r["result"]["contents"]["value"].get<std::string>();
    };
    // On the name, and on either argument.
    for (int character : {9, 21, 28}) {
        const std::string h = hover(3, character);
        EXPECT_NE(h.find("\"Welcome aboard, traveller!\" (text 1 of `strings/MODS.STR`)"), std::string::npos) << h;
        EXPECT_NE(h.find("`MSG_WELCOME = 1`"), std::string::npos) << h;
        EXPECT_NE(h.find("Used by 2 calls"), std::string::npos) << h;
    }
    const std::string missing = hover(4, 12);
    EXPECT_NE(missing.find("No text: text 15 of `strings/MODS.STR`"), std::string::npos) << missing;
    // The hover is Markdown, so the underscore in the message is escaped there to keep it from
    // being read as emphasis.
    EXPECT_NE(missing.find("**missing-text**: get\\_stringx(4, 15): text 15 is not in strings/MODS.STR, which has 5 records"),
              std::string::npos)
        << missing;
    EXPECT_NE(hover(5, 12).find("`MSG_PASSWORD = 3`"), std::string::npos);
    EXPECT_EQ(hover(1, 3), "");  // not on a call
}

TEST_F(lsp_tree, inlay_hints_show_each_text_cut_to_the_width) {
    struct row {
        json width;
        std::string first, last;
    };
    // The width is passed with initialize, so each row needs a server of its own. The null row
    // sends no options and tests the default.
    for (const auto& [width, first, last] : std::vector<row>{
             {nullptr, "\"Welcome aboard, traveller!\"", "\"A text long enough that any hint sh...\""},
             {20, "\"Welcome aboard,...\"", "\"A text long eno...\""}}) {
        client c(root);
        c.initialize(root, json::object(), width.is_null() ? json(nullptr) : json{{"inlayHintWidth", width}});
        open(c, bbs, BBS);
        const json r = c.request("textDocument/inlayHint", {{"textDocument", {{"uri", bbs}}}, {"range", range(3, 0, 7, 99)}});
        ASSERT_EQ(r["result"].size(), 5u) << r.dump();
        EXPECT_EQ(r["result"][0]["label"], first);
        EXPECT_EQ(r["result"][0]["tooltip"], "Welcome aboard, traveller!");
        // Right behind the closing parenthesis: the call starts at 9 and is 27 long.
        EXPECT_EQ(r["result"][0]["position"], pos(3, 36));
        EXPECT_EQ(r["result"][1]["label"], "(no text 15)");
        EXPECT_EQ(r["result"][4]["label"], last);
        // The width counts the quotes and the dots: 15 characters of text, 3 dots and 2 quotes
        // make 20, and 35 + 3 + 2 make 40. The tooltip checked above holds the text uncut.
        EXPECT_LE(r["result"][4]["label"].get<std::string>().size(), (width.is_null() ? 40u : 20u));
        EXPECT_EQ(c.request("textDocument/inlayHint", {{"textDocument", {{"uri", bbs}}}, {"range", range(0, 0, 2, 0)}})["result"],
                  json::array());
    }
}

TEST_F(lsp_tree, definition_references_completion_and_the_add_text_action) {
    client c(root);
    c.initialize(root);
    open(c, bbs, BBS);
    const json doc = {{"uri", bbs}};
    // The #define, and the enumerator.
    json r = c.request("textDocument/definition", {{"textDocument", doc}, {"position", pos(3, 26)}});
    EXPECT_EQ(r["result"], json::array({{{"uri", header}, {"range", range(0, 8, 0, 19)}}}));
    r = c.request("textDocument/definition", {{"textDocument", doc}, {"position", pos(7, 26)}});
    EXPECT_EQ(r["result"], json::array({{{"uri", header}, {"range", range(1, 25, 1, 33)}}}));

    // Text 1 is used on lines 3 (by name) and 6.
    r = c.request("textDocument/references",
                  {{"textDocument", doc}, {"position", pos(6, 12)}, {"context", {{"includeDeclaration", true}}}});
    // Uses are matched by text number, so the call by name and the one by number are found
    // together. Although the request includes declarations, the #define is not among them.
    ASSERT_EQ(r["result"].size(), 2u);
    EXPECT_EQ(r["result"][0]["range"], range(3, 9, 3, 36));
    EXPECT_EQ(r["result"][1]["range"], range(6, 9, 6, 26));

    // Completion in the text-number argument offers the file's texts, by
    // the name the tree uses for a text when it has one.
    r = c.request("textDocument/completion", {{"textDocument", doc}, {"position", pos(6, 24)}});
    // Text 2 is left out because it is empty. Text 5 has no name in the tree, so its bare number
    // is inserted.
    std::vector<std::string> inserts;
    for (const json& item : r["result"]["items"]) inserts.push_back(item["insertText"]);
    EXPECT_EQ(inserts, (std::vector<std::string>{"MSG_WELCOME", "MSG_PASSWORD", "MSG_LONG", "5"}));
    // Text, name and number are all in the filter, so typing part of any of them can find the
    // item.
    EXPECT_EQ(r["result"]["items"][0]["filterText"], "Welcome aboard, traveller! MSG_WELCOME 1");
    EXPECT_EQ(r["result"]["items"][3]["label"], "5 Goodbye.");
    // Column 22 is just behind the 4, still in the file-number argument, where no texts are
    // offered.
    EXPECT_TRUE(c.request("textDocument/completion", {{"textDocument", doc}, {"position", pos(6, 22)}})["result"]["items"].empty());

    // The action on the missing text, run through the server, writes the file.
    const json missing = latest(c, bbs)["diagnostics"][0];
    r = c.request("textDocument/codeAction",
                  {{"textDocument", doc}, {"range", missing["range"]}, {"context", {{"diagnostics", {missing}}}}});
    ASSERT_EQ(r["result"].size(), 1u) << r.dump();
    const json action = r["result"][0];
    EXPECT_EQ(action["title"], "Add text 15 to strings/MODS.STR");
    EXPECT_EQ(action["diagnostics"][0], missing);
    // Command and arguments are sent back exactly as the action gave them, as an editor does; the
    // test does not depend on their form.
    r = c.request("workspace/executeCommand", {{"command", action["command"]["command"]}, {"arguments", action["command"]["arguments"]}});
    EXPECT_TRUE(r.contains("result")) << r.dump();
    // Read by a separate process, so this sees the file on disk and not the server's idea of it.
    EXPECT_EQ(test::run(STRTOOL_BIN, {"get", "strings/MODS.STR", "15"}, root).out, "TODO text 15\n");
    // No didChangeWatchedFiles was sent: the server publishes again on its own after writing the
    // file.
    EXPECT_TRUE(latest(c, bbs)["diagnostics"].empty());
    // Run again, the record holds a text: refused, and the file keeps it.
    r = c.request("workspace/executeCommand", {{"command", action["command"]["command"]}, {"arguments", action["command"]["arguments"]}});
    // The protocol's code for a valid request that could not be carried out. The repeated command
    // still names record 15, which is now in use, so it must not overwrite it.
    EXPECT_EQ(r["error"]["code"], -32803) << r.dump();
    EXPECT_EQ(test::run(STRTOOL_BIN, {"get", "strings/MODS.STR", "15"}, root).out, "TODO text 15\n");
}

TEST_F(lsp_tree, a_literal_moves_to_the_first_free_record_and_the_call_takes_its_place) {
    client c(root);
    c.initialize(root);
    // Text 2 is empty and no call names it: the first free record.
    const std::string src = "void bye(void)\n{\n    show(\"See you \\\"soon\\\"\");\n    show(\"a\" \"b\");\n}\n";
    open(c, bbs, src);
    (void)latest(c, bbs);
    const json doc = {{"uri", bbs}};
    // An empty range is the bare cursor, here inside the literal. No diagnostic is needed for this
    // action.
    json r = c.request("textDocument/codeAction",
                       {{"textDocument", doc}, {"range", range(2, 12, 2, 12)}, {"context", {{"diagnostics", json::array()}}}});
    ASSERT_EQ(r["result"].size(), 1u) << r.dump();
    const json action = r["result"][0];
    EXPECT_EQ(action["title"], "Move this literal to a new text");
    // Joined literals are left alone.
    r = c.request("textDocument/codeAction",
                  {{"textDocument", doc}, {"range", range(3, 11, 3, 11)}, {"context", {{"diagnostics", json::array()}}}});
    EXPECT_TRUE(r["result"].empty()) << r.dump();

    r = c.request("workspace/executeCommand", {{"command", action["command"]["command"]}, {"arguments", action["command"]["arguments"]}});
    EXPECT_TRUE(r.contains("result")) << r.dump();
    // The stored text has plain quotes: the C escapes are undone on the way into the string file.
    EXPECT_EQ(test::run(STRTOOL_BIN, {"get", "strings/MODS.STR", "2"}, root).out, "See you \"soon\"\n");
    // The server writes the string file itself but leaves the source to the client, through a
    // workspace/applyEdit request. The test never applies it, so the buffer keeps its literal,
    // which the second run below depends on.
    const json edit = c.notification("workspace/applyEdit");
    const json& changes = edit["edit"]["changes"][bbs];
    ASSERT_EQ(changes.size(), 1u) << edit.dump();
    // The whole literal with both quotes, 18 characters of source from column 9. The backslashes
    // count here, though not in the stored text.
    EXPECT_EQ(changes[0]["range"], range(2, 9, 2, 27));
    EXPECT_EQ(changes[0]["newText"], "get_stringx(4, 2)");
    // Run again on the unchanged buffer: the literal is not where the
    // action found it once the client has applied the edit; here it still
    // is, and text 2 is taken now, so it goes to the next free record.
    r = c.request("workspace/executeCommand", {{"command", action["command"]["command"]}, {"arguments", action["command"]["arguments"]}});
    EXPECT_TRUE(r.contains("result")) << r.dump();
    // Records 1 to 5 are all filled by now, so the text goes into a new record, 6.
    EXPECT_EQ(c.notification("workspace/applyEdit")["edit"]["changes"][bbs][0]["newText"], "get_stringx(4, 6)");
    EXPECT_EQ(test::run(STRTOOL_BIN, {"get", "strings/MODS.STR", "2"}, root).out, "See you \"soon\"\n");
    // A stale place is refused and nothing is written.
    json stale = action["command"]["arguments"];
    // Alters the place recorded in the arguments so that it no longer fits the literal in the
    // buffer, as would happen if the text were edited after the action was offered.
    stale[0]["from"] = 3;
    r = c.request("workspace/executeCommand", {{"command", action["command"]["command"]}, {"arguments", stale}});
    EXPECT_EQ(r["error"]["code"], -32803) << r.dump();
    // Six records: the five of the fixture and the one the second run added. The refused command
    // added none.
    EXPECT_EQ(test::run(STRTOOL_BIN, {"count", "strings/MODS.STR"}, root).out, "6\n");
}

TEST_F(lsp_tree, a_bound_listing_is_shown_and_edited_through_the_client) {
    // Text 2 is listed empty on line 3; 15 is not listed.
    const std::string listing = "#length 100\n1\tWelcome aboard, traveller!\n2\t\n3\tPassword: \n5\tGoodbye.\n";
    dir.write("strings/mods.txt", listing);
    const std::string mods = lsp::path_to_uri(dir / "strings/mods.txt");
    // The option takes over file number 4, which the fixture's config otherwise binds to
    // strings/MODS.STR.
    client c(root, {"--bind", "4=strings/mods.txt"});
    c.initialize(root);
    open(c, bbs, BBS);
    const json doc = {{"uri", bbs}};
    const json first = latest(c, bbs);
    EXPECT_EQ(codes(first), (std::vector<std::string>{"missing-text", "missing-text"}));  // 15, and MSG_LONG = 4
    // On the number: the text's line in the listing.
    json r = c.request("textDocument/definition", {{"textDocument", doc}, {"position", pos(6, 24)}});
    EXPECT_EQ(r["result"], json::array({{{"uri", mods}, {"range", range(1, 0, 1, 28)}}})) << r.dump();
    r = c.request("textDocument/definition", {{"textDocument", doc}, {"position", pos(4, 24)}});
    EXPECT_TRUE(r["result"].empty()) << r.dump();  // 15 has no line

    // Adding text 15: a line at the end, through the client; the file is left to it.
    const json missing = first["diagnostics"][0];
    r = c.request("textDocument/codeAction",
                  {{"textDocument", doc}, {"range", missing["range"]}, {"context", {{"diagnostics", {missing}}}}});
    ASSERT_FALSE(r["result"].empty()) << r.dump();
    const json add = r["result"][0]["command"];
    r = c.request("workspace/executeCommand", {{"command", add["command"]}, {"arguments", add["arguments"]}});
    EXPECT_TRUE(r.contains("result")) << r.dump();
    json edit = c.notification("workspace/applyEdit")["edit"]["changes"][mods];
    EXPECT_EQ(edit, json::array({{{"range", range(5, 0, 5, 0)}, {"newText", "15\tTODO text 15\n"}}}));
    // Unlike the .STR case above, a listing is text the user may have open, so the server must not
    // write it.
    EXPECT_EQ(dir.read("strings/mods.txt"), listing);

    // A literal moved into the listing: record 2's empty line takes it.
    const std::string src = "void bye(void) { show(\"See you\"); }\n";
    const std::string bye = lsp::path_to_uri(dir / "src/bye.c");
    open(c, bye, src);
    (void)latest(c, bye);
    r = c.request("textDocument/codeAction",
                  {{"textDocument", {{"uri", bye}}}, {"range", range(0, 24, 0, 24)}, {"context", {{"diagnostics", json::array()}}}});
    ASSERT_EQ(r["result"].size(), 1u) << r.dump();
    const json move = r["result"][0]["command"];
    r = c.request("workspace/executeCommand", {{"command", move["command"]}, {"arguments", move["arguments"]}});
    EXPECT_TRUE(r.contains("result")) << r.dump();
    const json changes = c.notification("workspace/applyEdit")["edit"]["changes"];
    EXPECT_EQ(changes[mods], json::array({{{"range", range(2, 0, 2, 2)}, {"newText", "2\tSee you"}}})) << changes.dump();
    EXPECT_EQ(changes[bye][0]["newText"], "get_stringx(4, 2)");

    // The client's edit of the listing buffer is what counts from then on.
    c.notify("textDocument/didOpen", {{"textDocument", {{"uri", mods}, {"languageId", "plaintext"}, {"version", 1},
                                                        {"text", listing + "15\tTODO text 15\n4\tLong\n"}}}});
    // The buffer now lists 15 and 4, while the file on disk still has neither, so the empty result
    // can only come from the open buffer.
    EXPECT_TRUE(latest(c, bbs)["diagnostics"].empty());
}

// The config's defines decide an #if for the hints as for the check: the
// branch the check leaves out shows no hint.
TEST(lsp_config, a_configured_define_decides_which_calls_get_hints) {
    test::temp_dir dir;
    dir.make_dir("ws");
    dir.write("ws/mods.txt", "#length 40\n1\tOne\n2\tTwo\n");
    // The two branches use different texts, so a label tells which branch a hint belongs to.
    const std::string src = "#ifdef BIG\nshow(get_stringx(4, 1));\n#else\nshow(get_stringx(4, 2));\n#endif\n";
    dir.write("ws/f.c", src);
    const std::string ws = dir / "ws", uri = lsp::path_to_uri(dir / "ws/f.c");
    // Without the define neither branch is ruled out and both calls get a hint; with BIG defined
    // only text 1 remains. Each turn rewrites the config and starts a new server, which reads it
    // afresh.
    for (const bool defined : {false, true}) {
        dir.write("ws/strtool.toml", std::string("[bind]\n4 = \"mods.txt\"\n") + (defined ? "[check]\ndefine = [\"BIG\"]\n" : ""));
        client c(dir.path());
        c.initialize(ws);
        c.notify("textDocument/didOpen", {{"textDocument", {{"uri", uri}, {"languageId", "c"}, {"version", 1}, {"text", src}}}});
        const json r = c.request("textDocument/inlayHint", {{"textDocument", {{"uri", uri}}}, {"range", range(0, 0, 5, 0)}});
        ASSERT_EQ(r["result"].size(), defined ? 1u : 2u) << r.dump();
        EXPECT_EQ(r["result"][0]["label"], "\"One\"");
        c.notify("exit", nullptr);
        c.wait_exit();
    }
}

// The workspace's strtool.toml binds the listing, names a wrapper and
// lowers a rule, as strtool check reads it; it is looked for from the
// workspace the client names, not from where the server was started.
TEST(lsp_config, the_workspace_config_binds_calls_and_levels) {
    test::temp_dir dir;
    dir.make_dir("ws");
    dir.make_dir("ws/strings");
    dir.write("ws/strtool.toml",
              "[bind]\n4 = \"strings/mods.txt\"\n[check]\ncalls = [\"say=4\"]\nignore = [\"old/**\"]\n[rules]\nmissing-text = \"warning\"\n");
    dir.write("ws/strings/mods.txt", "#length 40\n1\tWelcome aboard!\n");
    const std::string src = "void f(void)\n{\n    show(say(1));\n    show(say(15));\n}\n";
    dir.write("ws/f.c", src);
    const std::string ws = dir / "ws", uri = lsp::path_to_uri(dir / "ws/f.c");
    {
        // Started in the parent directory while the client names ws as its root, so finding the
        // config at all proves which of the two is used.
        client c(dir.path());
        c.initialize(ws);
        c.notify("textDocument/didOpen", {{"textDocument", {{"uri", uri}, {"languageId", "c"}, {"version", 1}, {"text", src}}}});
        (void)c.request("$/sync");
        // The predicate picks out the publication for this file; others stay in seen.
        const json d = c.notification("textDocument/publishDiagnostics", [&](const json& p) { return p["uri"] == uri; });
        ASSERT_EQ(d["diagnostics"].size(), 1u) << d.dump();
        const json& missing = d["diagnostics"][0];
        EXPECT_EQ(missing["code"], "missing-text");
        // Severity 2 is a warning in the protocol; without the config this rule gives 1, an error.
        EXPECT_EQ(missing["severity"], 2);  // the config's level
        EXPECT_EQ(missing["range"], range(3, 9, 3, 16));
        EXPECT_NE(missing["message"].get<std::string>().find("text 15 is not in strings/mods.txt"), std::string::npos)
            << missing.dump();
        // In a path the config ignores, nothing is reported.
        const std::string old = lsp::path_to_uri(dir / "ws/old/g.c");
        // The same text with the same missing 15, so only the path can make the difference. The
        // file need not exist on disk, since the open carries its text.
        c.notify("textDocument/didOpen", {{"textDocument", {{"uri", old}, {"languageId", "c"}, {"version", 1}, {"text", src}}}});
        (void)c.request("$/sync");
        EXPECT_TRUE(c.notification("textDocument/publishDiagnostics", [&](const json& p) { return p["uri"] == old; })["diagnostics"].empty());
        const json h = c.request("textDocument/hover", {{"textDocument", {{"uri", uri}}}, {"position", pos(2, 10)}});
        const std::string shown = h["result"]["contents"]["value"];
        EXPECT_NE(shown.find("\"Welcome aboard!\" (text 1 of `strings/mods.txt`)"), std::string::npos) << shown;
        c.notify("exit", nullptr);
        c.wait_exit();
    }
    // A config that is not valid is shown to the user; the server goes on without it.
    dir.write("ws/strtool.toml", "[check]\ncalls = [\"say=9\"]\n");
    // The listing is bound by option this time, so what is lost with the rejected config is the
    // knowledge of say().
    client c(dir.path(), {"--bind", "4=strings/mods.txt"});
    c.initialize(ws);
    const std::string message = c.notification("window/showMessage")["message"];
    EXPECT_NE(message.find("strtool.toml: key \"check.calls\""), std::string::npos) << message;
    EXPECT_NE(message.find("going on without the config"), std::string::npos) << message;
    c.notify("textDocument/didOpen", {{"textDocument", {{"uri", uri}, {"languageId", "c"}, {"version", 1}, {"text", src}}}});
    (void)c.request("$/sync");
    const json d = c.notification("textDocument/publishDiagnostics", [&](const json& p) { return p["uri"] == uri; });
    EXPECT_TRUE(d["diagnostics"].empty()) << d.dump();  // say() is no call it knows now
    const json h = c.request("textDocument/hover", {{"textDocument", {{"uri", uri}}}, {"position", pos(2, 10)}});
    EXPECT_TRUE(h["result"].is_null()) << h.dump();
    c.notify("exit", nullptr);
    c.wait_exit();
}

TEST_F(lsp_tree, a_client_that_goes_away_ends_the_server) {
    {
        client c(root);
        c.initialize(root);
        // End of input without shutdown or exit counts as a normal end, status 0, whereas an exit
        // message without shutdown gives 1.
        c.close_input();
        EXPECT_EQ(c.wait_exit(), 0);
    }
    {
        // Its output closed: the next write fails with EPIPE, not a signal.
        client c(root);
        c.initialize(root);
        c.close_output();
        // The client's input side stays open, so only the failed write of this answer can end the
        // server. A death by SIGPIPE would show as 128 + 13 = 141.
        c.send(c.request_message("shutdown", nullptr));
        EXPECT_EQ(c.wait_exit(), 0);
    }
}

TEST(lsp_documents, positions_in_each_encoding) {
    using lsp::encoding;
    // The literals are split because b and d are hex digits and would be taken into the escape
    // before them. Line breaks come in three forms, and a lone \r counts: the lines start at bytes
    // 0, 8, 13 and 15, the last one empty.
    const std::string text = "a\xF0\x9F\x98\x80" "b\r\nc\xC3\xA9" "d\re\n";
    struct row {
        std::uint32_t line, character;
        encoding enc;
        std::size_t offset;
    };
    const row rows[] = {
        {0, 0, encoding::utf16, 0},  {0, 1, encoding::utf16, 1}, {0, 2, encoding::utf16, 1},  // inside the pair
        {0, 3, encoding::utf16, 5},  {0, 4, encoding::utf16, 6}, {0, 99, encoding::utf16, 6}, // past the end
        {1, 1, encoding::utf16, 9},  {1, 2, encoding::utf16, 11}, {2, 0, encoding::utf16, 13},
        {3, 0, encoding::utf16, 15}, {9, 0, encoding::utf16, 15}, {0, 5, encoding::utf8, 5},
        {1, 3, encoding::utf8, 11},  {0, 2, encoding::utf8, 1},  // inside a character: its start
    };
    for (const row& r : rows) {
        EXPECT_EQ(lsp::offset_at(text, {r.line, r.character}, r.enc), r.offset) << r.line << ":" << r.character;
    }
    // The way back: byte 5 is the b, after one unit for a and two for the emoji.
    EXPECT_EQ(lsp::position_at(text, 5, encoding::utf16).character, 3u);
    EXPECT_EQ(lsp::position_at(text, 11, encoding::utf16).line, 1u);
    EXPECT_EQ(lsp::position_at(text, 11, encoding::utf16).character, 2u);
    EXPECT_EQ(lsp::position_at(text, 14, encoding::utf8).line, 2u);
    // A byte that starts no UTF-8 sequence counts one unit.
    EXPECT_EQ(lsp::units_before("\xFF\xFFx", 3, encoding::utf16), 3u);
    // The line comes without its \r\n.
    EXPECT_EQ(lsp::line_of(text, 1), "c\xC3\xA9" "d");
}

TEST(lsp_documents, uris_and_paths) {
    // Escapes are decoded, the scheme is matched without regard to case, and localhost counts as
    // no host. An empty path is the answer for whatever cannot be a local file.
    EXPECT_EQ(lsp::uri_to_path("file:///tmp/a%20b/c.c"), "/tmp/a b/c.c");
    EXPECT_EQ(lsp::uri_to_path("FILE://localhost/x"), "/x");
    EXPECT_EQ(lsp::uri_to_path("file://elsewhere/x"), "");
    EXPECT_EQ(lsp::uri_to_path("https:///x"), "");
    // An escape cut short is refused rather than taken literally, and so is %00, since a NUL would
    // end the path early in any C call.
    EXPECT_EQ(lsp::uri_to_path("file:///x%2"), "");
    EXPECT_EQ(lsp::uri_to_path("file:///x%00"), "");
    // Escaping works on bytes, so é becomes two escapes, while the slashes stay as they are.
    EXPECT_EQ(lsp::path_to_uri("/tmp/a b/\xC3\xA9.c"), "file:///tmp/a%20b/%C3%A9.c");
}

}  // namespace

namespace {

TEST(lsp_command, options) {
    test::temp_dir dir;
    struct row {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    // Usage errors end with status 2. Options work both as "--bind N=FILE" and as "--bind=N=FILE",
    // and the rows for repeated options mix the two forms, so a repeat must be noticed across
    // them.
    const row rows[] = {
        {{"lsp", "--help"}, 0, "usage: strtool lsp"},
        {{"lsp", "--bind", "7=X.STR"}, 2, "--bind takes N=FILE with N from 0 to 6"},
        {{"lsp", "--bind=4=A", "--bind", "4=B"}, 2, "file number 4 is bound twice"},
        {{"lsp", "--call=f=9"}, 2, "--call takes NAME or NAME=N"},
        {{"lsp", "--config=a.toml", "--config", "b.toml"}, 2, "--config is given twice"},
        {{"lsp", "--verbose"}, 2, "unknown option \"--verbose\""},
    };
    for (const row& r : rows) {
        const test::run_result got = test::run(STRTOOL_BIN, r.args, dir.path());
        EXPECT_EQ(got.status, r.status) << r.args.back();
        // Both streams are searched together, so a row need not say whether its text is printed as
        // output or as an error.
        EXPECT_NE((got.out + got.err).find(r.says), std::string::npos) << got.out << got.err;
    }
    // --stdio is taken and ignored: the server starts, and ends at once on empty input.
    EXPECT_EQ(test::run(STRTOOL_BIN, {"lsp", "--stdio"}, dir.path()).status, 0);
}

}  // namespace
