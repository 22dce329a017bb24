// The language server's protocol side on arbitrary input after a proper
// start: framing, JSON-RPC, document edits in UTF-16 positions, and places
// turned into the client's units. No crash, no undefined behaviour, and the
// document store always holds what the edits make of it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "scratch_file.h"
#include "lsp/backend.h"
#include "lsp/server.h"
#include "platform/host.h"

namespace {

// Answers every question with places around the one asked about, past the
// ends of lines and of the document too, so every conversion is exercised.
class echo_backend : public lsp::backend {
public:
    std::string start(const std::string&) override { return ""; }
    std::vector<std::string> watched() const override { return {"**/*"}; }
    std::vector<std::string> commands() const override { return {"echo"}; }
    // paths_ follows the open documents, so findings() reports on exactly those; a set keeps a
    // path once however often it is opened or changed.
    void opened(const std::string& path, std::string_view) override { paths_.insert(path); }
    void changed(const std::string& path, std::string_view) override { paths_.insert(path); }
    void closed(const std::string& path) override { paths_.erase(path); }
    void saved(const std::string&) override {}
    void files_changed(const std::vector<std::string>&) override {}
    std::map<std::string, std::vector<lsp::finding>> findings() override {
        std::map<std::string, std::vector<lsp::finding>> out;
        for (const std::string& p : paths_) out[p].push_back({{{0, 2}, {3, 1000}}, lsp::severity::error, "x", "m", {}});
        return out;
    }
    std::optional<lsp::hover_text> hover(const std::string&, lsp::point at) override {
        // The byte 0xFF never occurs in valid UTF-8, so the reply starts from text that JSON
        // cannot carry as it is. The span ends on the next line, which may lie past the end of the
        // document.
        return lsp::hover_text{"\xFF text", {at, {at.line + 1, at.column + 7}}};
    }
    std::vector<lsp::inlay_hint> inlay_hints(const std::string&, lsp::span range, std::size_t) override {
        return {{range.start, "a", ""}, {range.end, "b", "t"}};
    }
    std::vector<lsp::place> definition(const std::string& path, lsp::point at) override {
        // Besides the empty span at the place asked about, one place is in a fixed path that does
        // not depend on the request, so the answer spans two files.
        return {{path, {at, at}}, {"/nowhere/x.c", {{5, 5}, {9, 9}}}};
    }
    std::vector<lsp::place> references(const std::string& path, lsp::point at, bool) override {
        return definition(path, at);
    }
    std::vector<lsp::completion_item> completion(const std::string&, lsp::point) override {
        return {{"l", "d", "i", "f", "s"}};
    }
    std::vector<lsp::code_action> code_actions(const std::string& path, lsp::span range,
                                               const std::vector<lsp::diagnostic_context>& given) override {
        lsp::code_action a;
        a.title = "t";
        // given.size() is one more than the last index of given; with nothing given both numbers
        // are 0.
        a.fixes = {0, given.size()};
        a.edits.push_back({path, range, "x"});
        a.run = lsp::command{"t", "echo", nlohmann::json::array({1})};
        return {a};
    }
    lsp::command_outcome execute(const std::string&, const nlohmann::json&) override {
        lsp::command_outcome done;
        // Edits /f.c, the document opened by the messages below, whatever command was named. Its
        // first line has an emoji after the 'a': in UTF-16 units it spans columns 1 to 3, in UTF-8
        // bytes 1 to 5, so a byte column of 3 falls inside it.
        done.edits.push_back({"/f.c", {{0, 1}, {0, 3}}, "y"});
        return done;
    }

private:
    std::set<std::string> paths_;
};

// Content-Length counts the bytes of the body, not its characters, which is what size() gives; the
// empty line ends the header.
std::string framed(std::string_view body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static scratch_file input("lsp");
    // The opened text mixes a four-byte character (two UTF-16 units), a two-byte one (one unit)
    // and the line ends CR LF, lone CR and LF, so byte and UTF-16 columns differ on its first two
    // lines.
    std::string bytes =
        framed(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"rootUri":"file:///w","capabilities":{}}})") +
        framed(R"({"jsonrpc":"2.0","method":"initialized","params":{}})") +
        framed("{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/didOpen\",\"params\":{\"textDocument\":{\"uri\":"
               "\"file:///f.c\",\"version\":1,\"text\":\"a\xF0\x9F\x98\x80z\\r\\n\xC3\xA9\\rq\\n\"}}}");
    // The first byte picks UTF-8 positions, so both encodings are reached.
    if (size > 0 && (data[0] & 1))
        bytes.replace(bytes.find("\"capabilities\":{}"), 17,
                      R"("capabilities":{"general":{"positionEncodings":["utf-8"]}})");
    std::string framed_input = bytes;
    // Appended without a frame: the input has to bring its own headers, which puts the framing
    // code under test as well.
    framed_input.append(reinterpret_cast<const char*>(data), size);

    // A regular file takes the whole input before anything reads it, where a pipe could fill up
    // and block. O_TRUNC removes what a longer earlier input left behind.
    const int fd = ::open(input.path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return 0;
    // The write leaves the offset at the end, so it goes back to 0 for the server to read from the
    // start. A failed or short write skips the input and is not a finding.
    if (::write(fd, framed_input.data(), framed_input.size()) != static_cast<ssize_t>(framed_input.size()) ||
        ::lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        return 0;
    }
    const int out = ::open("/dev/null", O_WRONLY);
    {
        // The inner scope destroys the server before the backend and host it was given, and all
        // three before the descriptors are closed.
        platform::host os;
        echo_backend backend;
        lsp::server server(os, backend, fd, out, {"fuzz", "0"});
        (void)server.run();
    }
    ::close(out);
    ::close(fd);
    return 0;
}
