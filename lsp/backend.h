// What the server asks of whatever knows the sources. The server speaks the
// protocol and knows nothing of C; a backend knows the sources and nothing
// of the protocol. Places are host paths, lines from 0 and byte columns
// from 0 in the file's bytes; the server turns them into the client's units.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lsp {

struct point {
    std::uint32_t line = 0;
    std::uint32_t column = 0;  // bytes
    friend bool operator==(const point&, const point&) = default;
};

struct span {
    point start, end;
};

struct place {
    std::string path;
    span where;
};

enum class severity : int { error = 1, warning = 2, information = 3, hint = 4 };

struct finding {
    span where;
    severity level = severity::error;
    std::string code;     // the rule
    std::string message;
    nlohmann::json data;  // handed back in code action requests
};

struct hover_text {
    std::string markdown;
    span where;
};

struct inlay_hint {
    point at;
    std::string label;
    std::string tooltip;
};

struct completion_item {
    std::string label;
    std::string detail;
    std::string insert;
    std::string filter;  // what the client matches typed words against
    std::string sort;
};

// A change to a file the client shows, sent as workspace/applyEdit.
struct file_edit {
    std::string path;
    span where;
    std::string text;
};

struct command {
    std::string title;
    std::string name;
    nlohmann::json arguments = nlohmann::json::array();
};

// The diagnostic a code action was asked for, as the client holds it.
struct diagnostic_context {
    span where;
    std::string code;
    nlohmann::json data;
};

struct code_action {
    std::string title;
    std::string kind = "quickfix";
    bool preferred = false;
    std::vector<std::size_t> fixes;  // indices into the diagnostics of the request
    std::optional<command> run;
    std::vector<file_edit> edits;
};

struct command_outcome {
    bool ok = true;
    std::string message;  // why it failed, or what it did
    std::vector<file_edit> edits;  // for the client to apply
};

class backend {
public:
    virtual ~backend() = default;

    // The workspace is root (a host path, "" when the client gave none).
    // "" when ready; otherwise why not, shown to the user (the server goes on).
    virtual std::string start(const std::string& root) = 0;
    // Glob patterns of the files whose changes on disk matter.
    virtual std::vector<std::string> watched() const = 0;
    // Commands workspace/executeCommand may run.
    virtual std::vector<std::string> commands() const = 0;

    virtual void opened(const std::string& path, std::string_view text) = 0;
    virtual void changed(const std::string& path, std::string_view text) = 0;
    virtual void closed(const std::string& path) = 0;
    virtual void saved(const std::string& path) = 0;
    virtual void files_changed(const std::vector<std::string>& paths) = 0;

    // The findings of every open document they may have changed for since
    // the last call, by path (an empty list clears a document's).
    virtual std::map<std::string, std::vector<finding>> findings() = 0;

    virtual std::optional<hover_text> hover(const std::string& path, point at) = 0;
    // Hints in [range.start, range.end), labels at most width characters.
    virtual std::vector<inlay_hint> inlay_hints(const std::string& path, span range, std::size_t width) = 0;
    virtual std::vector<place> definition(const std::string& path, point at) = 0;
    virtual std::vector<place> references(const std::string& path, point at, bool with_declaration) = 0;
    virtual std::vector<completion_item> completion(const std::string& path, point at) = 0;
    virtual std::vector<code_action> code_actions(const std::string& path, span range,
                                                  const std::vector<diagnostic_context>& diagnostics) = 0;
    virtual command_outcome execute(const std::string& name, const nlohmann::json& arguments) = 0;
};

}  // namespace lsp
