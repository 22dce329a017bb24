// The protocol side alone, in-process, behind a backend of the test's own:
// the server turns the backend's byte places into the client's units, sends
// workspace/applyEdit for what a command wants changed, and ends cleanly
// when a host call on its descriptors fails.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lsp/server.h"
#include "lsp/uri.h"
#include "platform/host.h"

namespace {

using json = nlohmann::json;

// The limit for a single wait, not for a whole test: each poll in next() and the wait in finish()
// get it anew.
constexpr int WAIT_MS = 10000;

// Notes each document event as a string and gives fixed answers to everything else. The server
// calls it on its own thread and there is no lock, so a test reads its fields only after an answer
// has come back, and sets edited_path before it sends the command that uses it.
class fake_backend : public lsp::backend {
public:
    std::string start(const std::string& root) override {
        this->root = root;
        return "";
    }
    std::vector<std::string> watched() const override { return {"**/*.x"}; }
    std::vector<std::string> commands() const override { return {"fake.edit", "fake.fail"}; }
    void opened(const std::string& path, std::string_view) override { events.push_back("open " + path); }
    // The text is noted as well, which shows what the server made of the client's changes.
    void changed(const std::string& path, std::string_view text) override {
        events.push_back("change " + path + " " + std::string(text));
    }
    void closed(const std::string& path) override { events.push_back("close " + path); }
    void saved(const std::string& path) override { events.push_back("save " + path); }
    void files_changed(const std::vector<std::string>& paths) override {
        for (const std::string& p : paths) events.push_back("disk " + p);
    }
    std::map<std::string, std::vector<lsp::finding>> findings() override { return {}; }
    std::optional<lsp::hover_text> hover(const std::string&, lsp::point) override { return std::nullopt; }
    std::vector<lsp::inlay_hint> inlay_hints(const std::string&, lsp::span, std::size_t) override { return {}; }
    std::vector<lsp::place> definition(const std::string&, lsp::point) override { return {}; }
    std::vector<lsp::place> references(const std::string&, lsp::point, bool) override { return {}; }
    std::vector<lsp::completion_item> completion(const std::string&, lsp::point) override { return {}; }
    std::vector<lsp::code_action> code_actions(const std::string& path, lsp::span,
                                               const std::vector<lsp::diagnostic_context>& given) override {
        lsp::code_action a;
        a.title = "Replace the word";
        a.preferred = true;
        // An index into the diagnostics given, here the last one. At least one must be given: with
        // none, the unsigned subtraction would wrap round.
        a.fixes = {given.size() - 1};
        a.edits.push_back({path, edit_span, "new"});
        return {a};
    }
    lsp::command_outcome execute(const std::string& name, const json&) override {
        lsp::command_outcome done;
        if (name == "fake.fail") {
            done.ok = false;
            done.message = "it could not be done";
            return done;
        }
        // Any name but fake.fail ends up here and succeeds, so an error for an unknown command
        // must come from the server itself.
        done.edits.push_back({edited_path, edit_span, "new"});
        return done;
    }

    std::string root, edited_path;
    // Bytes 8..11 of line 0: after "a" and U+1F600 (4 bytes) and "bc ".
    lsp::span edit_span{{0, 8}, {0, 11}};
    std::vector<std::string> events;
};

// A server on two pipes, on a thread of its own; the test is the client.
class harness {
public:
    explicit harness(std::function<void(platform::host&)> prepare = nullptr) {
        if (::pipe(to_server_) != 0 || ::pipe(from_server_) != 0) throw std::runtime_error("pipe");
        // Runs before the thread starts, so a failure set here is in place for the server's first
        // host call.
        if (prepare) prepare(os_);
        ::signal(SIGPIPE, SIG_IGN);
        thread_ = std::thread([this] {
            lsp::server s(os_, backend, to_server_[0], from_server_[1], {"fake", "1"});
            done_.set_value(s.run());
        });
    }
    // The order matters: closing the input lets run() return, finish() joins the thread, and only
    // then are the descriptors it was using closed. A std::thread destroyed while still joinable
    // would end the process.
    ~harness() {
        end_input();
        finish();
        for (int fd : {to_server_[0], from_server_[0], from_server_[1]}) ::close(fd);
    }
    // The server's exit status once its input has ended; a server that
    // does not end in time stops the whole run, which fails it.
    int finish() {
        // A later call, such as the destructor's, gets the stored status; a promise gives out its
        // future only once. The wait does not end the input itself, so the caller must have done
        // so or expect the server to stop on its own.
        if (!thread_.joinable()) return status_;
        auto f = done_.get_future();
        if (f.wait_for(std::chrono::milliseconds(WAIT_MS)) != std::future_status::ready) {
            std::fputs("the server did not end\n", stderr);
            std::abort();
        }
        status_ = f.get();
        thread_.join();
        return status_;
    }
    void end_input() {
        if (to_server_[1] >= 0) ::close(to_server_[1]);
        // Marks the end as closed, so that a second call does not close a number that may since
        // belong to another file.
        to_server_[1] = -1;
    }
    void send(const json& m) {
        const std::string body = m.dump();
        // The length counts the bytes of the body, not its characters.
        const std::string bytes = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        ASSERT_EQ(::write(to_server_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Takes one message from the front of the buffer and reads more only while none is complete.
    // One read may bring several messages or part of one, so what is left over stays in buf_ for
    // the next call. The length is taken after the first colon, so Content-Length has to be the
    // first header.
    json next() {
        for (;;) {
            const std::size_t end = buf_.find("\r\n\r\n");
            if (end != std::string::npos) {
                const std::size_t length = std::stoul(buf_.substr(buf_.find(':') + 1));
                // The 4 is the blank line's "\r\n\r\n": a body of 20 bytes whose header ends at 18
                // needs 42 bytes in the buffer.
                if (buf_.size() >= end + 4 + length) {
                    json m = json::parse(buf_.substr(end + 4, length));
                    buf_.erase(0, end + 4 + length);
                    return m;
                }
            }
            pollfd p{from_server_[0], POLLIN, 0};
            if (::poll(&p, 1, WAIT_MS) <= 0) throw std::runtime_error("nothing from the server in time");
            char block[4096];
            const ssize_t n = ::read(from_server_[0], block, sizeof block);
            if (n <= 0) throw std::runtime_error("the server's output ended");
            buf_.append(block, static_cast<std::size_t>(n));
            // Keeps a server that writes without end, or announces a huge length, from filling
            // memory.
            if (buf_.size() > (1u << 20)) throw std::runtime_error("too much from the server");
        }
    }
    // Bytes the server wrote, without waiting.
    std::size_t pending() {
        pollfd p{from_server_[0], POLLIN, 0};
        // Gives 1 or 0, not a count: poll says only that there is something to read.
        return ::poll(&p, 1, 0) > 0 ? 1 : 0;
    }
    // Returns the next message whatever it is, without matching ids. When the server may have sent
    // a notification or a request of its own first, the caller has to read past it.
    json request(const std::string& method, const json& params) {
        send({{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", method}, {"params", params}});
        return next();
    }
    void notify(const std::string& method, const json& params) {
        send({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
    }

    fake_backend backend;

private:
    platform::host os_;
    int to_server_[2] = {-1, -1}, from_server_[2] = {-1, -1};
    std::thread thread_;
    std::promise<int> done_;
    int status_ = -1;
    std::string buf_;
    int id_ = 0;
};

// The literal is split because a hex escape takes every hex digit that follows, so "\x80bc" would
// be read as one number. In bytes, "a" is 0, the emoji 1 to 4, "bc " 5 to 7 and "old" 8 to 10,
// with the end at 11.
const std::string LINE = "a\xF0\x9F\x98\x80" "bc old rest";
const std::string FILE_URI = "file:///work/x.c";

TEST(lsp_server, a_command_edit_goes_out_as_apply_edit_in_the_clients_units) {
    harness h;
    EXPECT_EQ(h.request("initialize", {{"rootUri", "file:///work"}, {"capabilities", json::object()}})["id"], 1);
    EXPECT_EQ(h.backend.root, "/work");
    h.notify("initialized", json::object());
    h.notify("textDocument/didOpen", {{"textDocument", {{"uri", FILE_URI}, {"version", 1}, {"text", LINE}}}});
    h.backend.edited_path = "/work/x.c";
    // Sent without waiting for its answer, since the server first sends a request of its own. Id
    // 50 stays clear of the ids that request() counts up from 1.
    h.send({{"jsonrpc", "2.0"}, {"id", 50}, {"method", "workspace/executeCommand"}, {"params", {{"command", "fake.edit"}}}});
    // The backend's bytes 8..11 are UTF-16 units 6..9 ("a", a pair, "bc ").
    json m = h.next();
    while (m.value("method", "") == "textDocument/publishDiagnostics") m = h.next();
    ASSERT_EQ(m["method"], "workspace/applyEdit") << m.dump();
    const json edit = {{"range", {{"start", {{"line", 0}, {"character", 6}}}, {"end", {{"line", 0}, {"character", 9}}}}},
                       {"newText", "new"}};
    EXPECT_EQ(m["params"]["edit"]["changes"][FILE_URI], json::array({edit}));
    // The client's answer to it is taken quietly; then the command's own answer.
    h.send({{"jsonrpc", "2.0"}, {"id", m["id"]}, {"result", {{"applied", true}}}});
    // The command is answered only now, after the client has replied to the edit.
    const json answer = h.next();
    EXPECT_EQ(answer["id"], 50);
    EXPECT_TRUE(answer["result"].is_null());
    // A command that fails is an error response, with the backend's words.
    const json failed = h.request("workspace/executeCommand", {{"command", "fake.fail"}});
    // RequestFailed in the protocol: the command was known but could not be carried out.
    EXPECT_EQ(failed["error"]["code"], -32803);
    EXPECT_EQ(failed["error"]["message"], "it could not be done");
    // InvalidParams: the name is not among those commands() offers, and it is refused before the
    // backend is asked.
    EXPECT_EQ(h.request("workspace/executeCommand", {{"command", "rm.rf"}})["error"]["code"], -32602);
}

TEST(lsp_server, a_code_action_carries_its_diagnostics_and_its_edit) {
    harness h;
    h.request("initialize", {{"capabilities", json::object()}});
    h.notify("initialized", json::object());
    h.notify("textDocument/didOpen", {{"textDocument", {{"uri", FILE_URI}, {"version", 1}, {"text", LINE}}}});
    // Its range covers only "a", apart from the edit's, so the two cannot be mistaken for each
    // other in the answer.
    const json diagnostic = {{"range", {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 0}, {"character", 1}}}}},
                             {"message", "m"},
                             {"code", 7}};
    const json r = h.request("textDocument/codeAction",
                             {{"textDocument", {{"uri", FILE_URI}}},
                              {"range", diagnostic["range"]},
                              {"context", {{"diagnostics", {diagnostic}}}}});
    ASSERT_EQ(r["result"].size(), 1u) << r.dump();
    const json& a = r["result"][0];
    EXPECT_EQ(a["kind"], "quickfix");
    EXPECT_EQ(a["isPreferred"], true);
    // The backend named only the index 0; the server must give back the client's diagnostic as it
    // came, with its code.
    EXPECT_EQ(a["diagnostics"], json::array({diagnostic}));
    // Byte 8 in UTF-16 units: the emoji is 4 bytes but 2 units, so the start is 6.
    EXPECT_EQ(a["edit"]["changes"][FILE_URI][0]["range"]["start"]["character"], 6);
}

// The backend must see plain paths, with "%20" decoded to a space, and full texts even when the
// client sent only a change.
TEST(lsp_server, document_events_reach_the_backend_as_paths) {
    harness h;
    h.request("initialize", {{"capabilities", json::object()}});
    h.notify("initialized", json::object());
    h.notify("textDocument/didOpen", {{"textDocument", {{"uri", "file:///w/a%20b.c"}, {"version", 1}, {"text", "x"}}}});
    auto at = [](int line, int character) { return json{{"line", line}, {"character", character}}; };
    // A list with a bad change in it is refused whole: the good one before it is not kept.
    h.notify("textDocument/didChange",
             {{"textDocument", {{"uri", "file:///w/a%20b.c"}, {"version", 2}}},
              {"contentChanges",
               {{{"range", {{"start", at(0, 0)}, {"end", at(0, 0)}}}, {"text", "a"}},
                {{"range", {{"start", at(0, 1)}, {"end", at(0, 0)}}}, {"text", "b"}}}}});
    // Shows which text the server kept: "y" put at 1 into "x" gives "xy", while with the refused
    // "a" still in place it would give "ayx".
    h.notify("textDocument/didChange", {{"textDocument", {{"uri", "file:///w/a%20b.c"}, {"version", 3}}},
                                        {"contentChanges", {{{"range", {{"start", at(0, 1)}, {"end", at(0, 1)}}}, {"text", "y"}}}}});
    // A change without a range replaces the whole text.
    h.notify("textDocument/didChange", {{"textDocument", {{"uri", "file:///w/a%20b.c"}, {"version", 4}}},
                                        {"contentChanges", {{{"text", "whole"}}}}});
    h.notify("textDocument/didSave", {{"textDocument", {{"uri", "file:///w/a%20b.c"}}}});
    h.notify("workspace/didChangeWatchedFiles", {{"changes", {{{"uri", "file:///w/s.x"}, {"type", 1}}}}});
    h.notify("textDocument/didClose", {{"textDocument", {{"uri", "file:///w/a%20b.c"}}}});
    // A request after them all: they have been handled when it is answered.
    json m = h.request("shutdown", nullptr);
    while (m.contains("method")) m = h.next();
    // There is no entry for version 2, the refused list, and the others stand in the order they
    // were sent.
    EXPECT_EQ(h.backend.events, (std::vector<std::string>{"open /w/a b.c", "change /w/a b.c xy", "change /w/a b.c whole", "save /w/a b.c",
                                                          "disk /w/s.x", "close /w/a b.c"}));
}

TEST(lsp_server, a_failed_host_call_on_its_descriptors_ends_it_cleanly) {
    {
        // The first write (the answer to initialize) fails as a closed pipe would.
        harness h([](platform::host& os) { os.fail_call(platform::host_call::write, 1, EPIPE); });
        // Plain send, not request(): no answer will come, and next() would wait its full time and
        // then throw.
        h.send({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", {{"capabilities", json::object()}}}});
        // The input is still open here, so the server must have ended because of the failed write,
        // not because its input ended.
        EXPECT_EQ(h.finish(), 0);
        EXPECT_EQ(h.pending(), 0u);
    }
    {
        // Nothing is sent in this case: the server's first read fails before any message arrives,
        // and that too must end it with status 0.
        harness h([](platform::host& os) { os.fail_call(platform::host_call::read, 1, EIO); });
        EXPECT_EQ(h.finish(), 0);
    }
}

}  // namespace
