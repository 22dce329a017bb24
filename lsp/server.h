// The protocol's server side: JSON-RPC 2.0 requests, notifications and
// responses over a transport, the lifecycle (initialize, initialized,
// shutdown, exit), the open documents, and the requests a backend answers.
#pragma once

#include <deque>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "lsp/backend.h"
#include "lsp/documents.h"
#include "lsp/transport.h"
#include "platform/host.h"

namespace lsp {

// JSON-RPC and protocol error codes.
enum error_code : int {
    PARSE_ERROR = -32700,
    INVALID_REQUEST = -32600,
    METHOD_NOT_FOUND = -32601,
    INVALID_PARAMS = -32602,
    INTERNAL_ERROR = -32603,
    SERVER_NOT_INITIALIZED = -32002,
    REQUEST_FAILED = -32803,
    REQUEST_CANCELLED = -32800,
};

struct server_info {
    std::string name;
    std::string version;
};

class server {
public:
    server(platform::host& os, backend& b, int in_fd, int out_fd, server_info info);

    // Serves until exit, or until the client is gone (end of input, or
    // output that cannot be written). The exit status: 0, or 1 for an exit
    // that no shutdown came before.
    int run();

private:
    using json = nlohmann::json;

    struct incoming {
        transport::got kind;
        std::string why;  // at bad_header
        json message;     // discarded when the body is not JSON
        bool too_deep = false;
    };
    void take(incoming& got, const std::string& body);
    bool next(incoming& in);
    void read_ahead();
    void dispatch(const incoming& in);
    void on_request(const json& id, const std::string& method, const json& params);
    void on_notification(const std::string& method, const json& params);
    json answer(const std::string& method, const json& params);

    json initialize(const json& params);
    void initialized();
    void did_open(const json& params);
    void did_change(const json& params);
    void did_close(const json& params);
    void did_save(const json& params);
    void did_change_watched_files(const json& params);
    json hover(const json& params);
    json inlay_hints(const json& params);
    json definition(const json& params);
    json references(const json& params);
    json completion(const json& params);
    json code_action(const json& params);
    json execute_command(const json& params);

    // Sending; once a write fails the client is taken as gone.
    void send(const json& message);
    void reply(const json& id, json result);
    void reply_error(const json& id, int code, const std::string& message);
    void notify(const std::string& method, json params);
    void ask(const std::string& method, json params);
    void log(int type, const std::string& message);
    void publish();
    void apply(const std::vector<file_edit>& edits, const std::string& label);

    // Places between the backend and the client.
    std::string path_of(const std::string& uri) const;
    std::string uri_of(const std::string& path) const;
    std::string_view text_of(const std::string& path);
    point to_point(const std::string& path, const json& position);
    span to_span(const std::string& path, const json& range);
    json to_position(const std::string& path, point p);
    json to_range(const std::string& path, span s);
    json to_location(const place& p);
    std::string document_path(const json& params);

    platform::host& os_;
    backend& backend_;
    transport io_;
    server_info info_;
    enum class phase { waiting, running, shut_down } phase_ = phase::waiting;
    bool gone_ = false;
    bool exit_ = false;
    int status_ = 0;
    bool findings_due_ = false;
    encoding enc_ = encoding::utf16;
    std::size_t hint_width_ = 40;
    bool watch_registration_ = false;
    bool hint_refresh_ = false;
    document_store docs_;
    std::map<std::string, std::string> open_paths_;  // host path -> the client's URI
    std::map<std::string, std::string> disk_;        // texts of unopened files, for one message
    std::deque<incoming> queue_;
    std::set<std::string> cancelled_;  // ids, as JSON text
    std::int64_t next_id_ = 1;
};

}  // namespace lsp
