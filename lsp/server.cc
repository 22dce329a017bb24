/*
 * Speaks the Language Server Protocol over two file descriptors, passing questions about the
 * sources to the backend and turning places between its byte columns and the client's units. run
 * takes one message at a time from a queue; dispatch checks its JSON-RPC shape and hands it to
 * on_request or on_notification, whose handlers throw to have an error answered or logged.
 * Notifications that change documents just set findings_due_, and publish sends the diagnostics
 * once no input is waiting or before a request is answered. The phase goes from waiting to running
 * to shut down and decides which messages are accepted.
 */
#include "lsp/server.h"

#include <signal.h>

#include <functional>
#include <stdexcept>
#include <vector>

#include "lsp/uri.h"
#include "platform/whole_file.h"

namespace lsp {
namespace {

using json = nlohmann::json;

// Texts from string files and sources are bytes; what is not UTF-8 goes
// out as U+FFFD rather than stopping the reply.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// A bad parameter: answered with INVALID_PARAMS.
struct bad_params {
    // on_request puts the method name in front of this; for a notification it goes to the client's
    // log instead.
    std::string message;
};
// Carries nothing, because on_request still has the method name for its reply.
struct unknown_method {};
// A request that was understood but could not be done.
struct failed {
    // Sent to the client as it stands, without the method name, so it should read well alone.
    std::string message;
};

// The result refers into j, so j must outlive it. An array or null j is reported as a missing
// member.
const json& member(const json& j, const char* name) {
    if (!j.is_object() || !j.contains(name)) throw bad_params{std::string("\"") + name + "\" is missing"};
    return j[name];
}

std::string string_member(const json& j, const char* name) {
    const json& v = member(j, name);
    if (!v.is_string()) throw bad_params{std::string("\"") + name + "\" is not a string"};
    return v.get<std::string>();
}

std::uint32_t count_member(const json& j, const char* name) {
    const json& v = member(j, name);
    // A number written as 3.0 is parsed as a float and refused. The upper bound keeps the
    // narrowing cast exact.
    if (!v.is_number_integer() || v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > 0x7FFFFFFF)
        throw bad_params{std::string("\"") + name + "\" is not a number from 0"};
    return static_cast<std::uint32_t>(v.get<std::int64_t>());
}

text_position position_member(const json& j) {
    return text_position{count_member(j, "line"), count_member(j, "character")};
}

// No message of the protocol nests deeper; a deeper one is refused before
// it is parsed, so nothing later recurses that far.
constexpr int MAX_DEPTH = 64;

// Counts brackets in the raw bytes, outside strings: 64 open ones pass and the 65th is refused. It
// does not check that they match; unbalanced text is left for the parser to reject.
bool too_deep(std::string_view body) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (in_string) {
            // Steps over the escaped character, so \" does not end the string and a bracket after
            // it is not counted.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_DEPTH) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// Takes the protocol's message type numbers; 3 and above share one name.
const char* severity_name(int type) {
    switch (type) {
        case 1: return "error";
        case 2: return "warning";
        default: return "info";
    }
}

}  // namespace

server::server(platform::host& os, backend& b, int in_fd, int out_fd, server_info info)
    : os_(os), backend_(b), io_(os, in_fd, out_fd), info_(std::move(info)) {}

// Ends on an exit notification, at the end of input or after a failed write. The exit notification
// returns status_, 0 after a shutdown and 1 without one; the other two ends return 0.
int server::run() {
    // A client that closes its end makes a write fail with EPIPE, not kill us.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    (void)os_.signal_action(SIGPIPE, &ignore, nullptr);

    incoming in;
    // The flags are tested before next, which may wait for input, so an exit does not hang until
    // another message comes.
    while (!gone_ && !exit_ && next(in)) {
        dispatch(in);
        // File texts read from disk are kept for one message at most, so the next one sees changes
        // made on disk meanwhile.
        disk_.clear();
        // A cancellation can only concern a request still waiting in the queue.
        if (queue_.empty()) cancelled_.clear();
        // Findings wait while more messages are already here: a burst of
        // edits is checked once.
        if (findings_due_ && queue_.empty() && !io_.message_buffered()) publish();
    }
    return exit_ ? status_ : 0;
}

// Reads from the client just when the queue is empty: what read_ahead queued arrived earlier and
// must be served first. False means the end of input.
bool server::next(incoming& in) {
    if (queue_.empty()) {
        incoming got;
        std::string body;
        got.kind = io_.read(body, got.why);
        if (got.kind == transport::got::end) return false;
        take(got, body);
        queue_.push_back(std::move(got));
    }
    in = std::move(queue_.front());
    queue_.pop_front();
    return true;
}

// Fills in got.message from the body. When the header was bad there is no body to parse and the
// message stays null.
void server::take(incoming& got, const std::string& body) {
    if (got.kind != transport::got::message) return;
    if (too_deep(body)) {
        // dispatch looks at too_deep before the kind, so this is answered as an invalid request,
        // not as a bad header.
        got.kind = transport::got::bad_header;
        got.too_deep = true;
        return;
    }
    // With exceptions off, a body that is not JSON becomes a discarded value, which dispatch
    // answers with PARSE_ERROR.
    got.message = json::parse(body, nullptr, false);
}

// Takes in every message already buffered, noting the cancellations among
// them, so a request cancelled before its turn is answered as such.
void server::read_ahead() {
    while (io_.message_buffered()) {
        incoming got;
        std::string body;
        got.kind = io_.read(body, got.why);
        // The end is not queued; next reads again once the queued messages are served.
        if (got.kind == transport::got::end) return;
        take(got, body);
        // m refers into got, so it must not be used after got is moved into the queue.
        const json& m = got.message;
        // Ids are kept in dumped form, as on_request looks them up, so the number 7 and the string
        // "7" stay distinct.
        if (m.is_object() && m.value("method", json()) == "$/cancelRequest" && m.contains("params") &&
            m["params"].is_object() && m["params"].contains("id") &&
            (m["params"]["id"].is_string() || m["params"]["id"].is_number_integer()))
            cancelled_.insert(m["params"]["id"].dump());
        queue_.push_back(std::move(got));
    }
}

// The checks run from the outside in: framing, JSON, the JSON-RPC envelope, then the method. Until
// an id has been read, errors go out with a null id, as JSON-RPC asks.
void server::dispatch(const incoming& in) {
    if (in.too_deep) {
        reply_error(nullptr, INVALID_REQUEST, "the message nests deeper than " + std::to_string(MAX_DEPTH) + " levels");
        return;
    }
    if (in.kind == transport::got::bad_header) {
        reply_error(nullptr, PARSE_ERROR, "bad message header: " + in.why);
        return;
    }
    const json& m = in.message;
    if (m.is_discarded()) {
        reply_error(nullptr, PARSE_ERROR, "the message is not JSON");
        return;
    }
    // A null or fractional id does not count as usable.
    const bool id_ok = m.is_object() && m.contains("id") &&
                       (m["id"].is_string() || m["id"].is_number_integer());
    const json id = id_ok ? m["id"] : json(nullptr);
    // A JSON-RPC batch is an array, so it is refused here as a whole. The object test must come
    // first, since value throws on anything else.
    if (!m.is_object() || m.value("jsonrpc", json()) != "2.0") {
        reply_error(id, INVALID_REQUEST, "not a JSON-RPC 2.0 message");
        return;
    }
    if (!m.contains("method")) {
        // A response to one of our requests; nothing waits on it.
        if (id_ok && (m.contains("result") || m.contains("error"))) return;
        reply_error(id, INVALID_REQUEST, "neither a request, a notification nor a response");
        return;
    }
    // A message with an unusable id is refused rather than taken for a notification, so its sender
    // learns that no result will come.
    if (!m["method"].is_string() || (m.contains("id") && !id_ok) ||
        (m.contains("params") && !m["params"].is_object() && !m["params"].is_array() && !m["params"].is_null())) {
        reply_error(id, INVALID_REQUEST, "a request needs a string method, a number or string id, and object params");
        return;
    }
    const std::string method = m["method"].get<std::string>();
    // Missing and null params become an empty object, so handlers can look up members directly. An
    // array passes through; member and initialize refuse it.
    const json params = m.contains("params") && !m["params"].is_null() ? m["params"] : json::object();
    if (id_ok) on_request(id, method, params);
    else on_notification(method, params);
}

// Sends one response on whichever path it takes. The order matters: the phase is checked first,
// then pending findings go out, then waiting messages are searched for a cancellation, and then
// the work starts.
void server::on_request(const json& id, const std::string& method, const json& params) {
    if (phase_ == phase::waiting && method != "initialize") {
        reply_error(id, SERVER_NOT_INITIALIZED, "the server is not initialized yet: send initialize first");
        return;
    }
    if (phase_ == phase::shut_down) {
        reply_error(id, INVALID_REQUEST, "the server is shut down: only exit is left");
        return;
    }
    // What earlier notifications changed reaches the client before any answer.
    if (findings_due_) publish();
    // Messages taken in here stay queued in arrival order, so an edit sent after this request does
    // not affect its answer.
    read_ahead();
    // Erasing the id as it is found keeps a later request that reuses it from being cancelled too.
    if (cancelled_.erase(id.dump())) {
        reply_error(id, REQUEST_CANCELLED, "cancelled");
        return;
    }
    // json::exception derives from std::exception, so its handler must stand before the general
    // one; otherwise a parameter of the wrong type would be reported as an internal error.
    try {
        // answer finishes before reply sends anything, so a throw leaves the error as the one
        // response.
        reply(id, answer(method, params));
    } catch (const bad_params& e) {
        reply_error(id, INVALID_PARAMS, method + ": " + e.message);
    } catch (const failed& e) {
        reply_error(id, REQUEST_FAILED, e.message);
    } catch (const unknown_method&) {
        reply_error(id, METHOD_NOT_FOUND, "unknown method " + method);
    } catch (const json::exception& e) {
        reply_error(id, INVALID_PARAMS, method + ": " + e.what());
    } catch (const std::exception& e) {
        reply_error(id, INTERNAL_ERROR, method + ": " + e.what());
    }
}

server::json server::answer(const std::string& method, const json& params) {
    if (method == "initialize") return initialize(params);
    if (method == "shutdown") {
        // From here on requests are refused and notifications other than exit are dropped; exit
        // then yields status 0.
        phase_ = phase::shut_down;
        return nullptr;
    }
    if (method == "textDocument/hover") return hover(params);
    if (method == "textDocument/inlayHint") return inlay_hints(params);
    if (method == "textDocument/definition") return definition(params);
    if (method == "textDocument/references") return references(params);
    if (method == "textDocument/completion") return completion(params);
    if (method == "textDocument/codeAction") return code_action(params);
    if (method == "workspace/executeCommand") return execute_command(params);
    throw unknown_method{};
}

void server::on_notification(const std::string& method, const json& params) {
    // Tested before the phase, so the client can end the server at any time, even without
    // initialize.
    if (method == "exit") {
        exit_ = true;
        status_ = phase_ == phase::shut_down ? 0 : 1;
        return;
    }
    // Before initialize, and after shutdown, notifications are dropped.
    if (phase_ != phase::running) return;
    // A notification has no response to carry an error, so failures are logged to the client and
    // the server goes on.
    try {
        if (method == "initialized") initialized();
        else if (method == "textDocument/didOpen") did_open(params);
        else if (method == "textDocument/didChange") did_change(params);
        else if (method == "textDocument/didClose") did_close(params);
        else if (method == "textDocument/didSave") did_save(params);
        else if (method == "workspace/didChangeWatchedFiles") did_change_watched_files(params);
        // Anything else ($/cancelRequest, $/setTrace, ...) asks nothing of us.
    } catch (const bad_params& e) {
        log(1, method + ": " + e.message);
    } catch (const std::exception& e) {
        log(1, method + ": " + e.what());
    }
}

server::json server::initialize(const json& params) {
    if (!params.is_object()) throw bad_params{"params is not an object"};
    // A second initialize while running is refused here; on_request has already refused one after
    // shutdown.
    if (phase_ != phase::waiting) throw bad_params{"initialize came twice"};
    const json caps = params.value("capabilities", json::object());
    // UTF-16 is the protocol's default. UTF-8 is chosen wherever it stands in the client's list,
    // even behind other encodings.
    enc_ = encoding::utf16;
    if (caps.is_object() && caps.contains("general") && caps["general"].is_object()) {
        const json encodings = caps["general"].value("positionEncodings", json::array());
        if (encodings.is_array())
            for (const json& e : encodings)
                if (e == "utf-8") enc_ = encoding::utf8;
    }
    // These two flags are used later: watch_registration_ by initialized, hint_refresh_ by
    // execute_command.
    if (caps.is_object() && caps.contains("workspace") && caps["workspace"].is_object()) {
        const json& ws = caps["workspace"];
        if (ws.contains("didChangeWatchedFiles") && ws["didChangeWatchedFiles"].is_object())
            watch_registration_ = ws["didChangeWatchedFiles"].value("dynamicRegistration", false) == true;
        if (ws.contains("inlayHint") && ws["inlayHint"].is_object())
            hint_refresh_ = ws["inlayHint"].value("refreshSupport", false) == true;
    }
    const json options = params.value("initializationOptions", json());
    if (options.is_object() && options.contains("inlayHintWidth") && options["inlayHintWidth"].is_number_integer()) {
        const std::int64_t w = options["inlayHintWidth"].get<std::int64_t>();
        // A width outside 4 to 1000 is ignored and the earlier value stays.
        if (w >= 4 && w <= 1000) hint_width_ = static_cast<std::size_t>(w);
    }

    // The workspace: its first folder, else rootUri, else rootPath.
    std::string root;
    // A folder whose URI gives no path falls through to rootUri, and that to rootPath, which is
    // already a path and is not decoded.
    if (params.contains("workspaceFolders") && params["workspaceFolders"].is_array() &&
        !params["workspaceFolders"].empty() && params["workspaceFolders"][0].is_object())
        root = uri_to_path(params["workspaceFolders"][0].value("uri", ""));
    if (root.empty() && params.contains("rootUri") && params["rootUri"].is_string())
        root = uri_to_path(params["rootUri"].get<std::string>());
    if (root.empty() && params.contains("rootPath") && params["rootPath"].is_string())
        root = params["rootPath"].get<std::string>();
    const std::string trouble = backend_.start(root);
    // Set after start returns: if start throws, the server is still waiting and the client may
    // send initialize again.
    phase_ = phase::running;
    // Type 2 is a warning. It leaves before the initialize response, which on_request sends after
    // this method returns.
    if (!trouble.empty()) notify("window/showMessage", {{"type", 2}, {"message", trouble}});

    json commands = json::array();
    for (const std::string& c : backend_.commands()) commands.push_back(c);
    // A change value of 2 asks for incremental edits, which did_change applies range by range.
    // Comma and space open completion without a key press by the user.
    json capabilities = {
        {"positionEncoding", enc_ == encoding::utf8 ? "utf-8" : "utf-16"},
        {"textDocumentSync", {{"openClose", true}, {"change", 2}, {"save", {{"includeText", false}}}}},
        {"hoverProvider", true},
        {"definitionProvider", true},
        {"referencesProvider", true},
        {"completionProvider", {{"triggerCharacters", {",", " "}}, {"resolveProvider", false}}},
        {"codeActionProvider", {{"codeActionKinds", {"quickfix"}}}},
        {"executeCommandProvider", {{"commands", commands}}},
        {"inlayHintProvider", true},
    };
    return {{"capabilities", capabilities}, {"serverInfo", {{"name", info_.name}, {"version", info_.version}}}};
}

void server::initialized() {
    // A client without dynamic registration gets no request to watch files.
    if (!watch_registration_) return;
    json watchers = json::array();
    for (const std::string& glob : backend_.watched()) watchers.push_back({{"globPattern", glob}});
    ask("client/registerCapability",
        {{"registrations",
          {{{"id", "watched-files"},
            {"method", "workspace/didChangeWatchedFiles"},
            {"registerOptions", {{"watchers", watchers}}}}}}});
}

// Callers take "" to mean that the URI names no file.
std::string server::path_of(const std::string& uri) const { return uri_to_path(uri); }

// An open document keeps the URI the client opened it with, since path_to_uri may spell the same
// path differently and clients match documents by URI.
std::string server::uri_of(const std::string& path) const {
    auto it = open_paths_.find(path);
    return it != open_paths_.end() ? it->second : path_to_uri(path);
}

std::string server::document_path(const json& params) {
    const std::string uri = string_member(member(params, "textDocument"), "uri");
    const std::string path = path_of(uri);
    if (path.empty()) throw bad_params{"\"" + uri + "\" is not a file: URI"};
    return path;
}

void server::did_open(const json& params) {
    const json& doc = member(params, "textDocument");
    const std::string uri = string_member(doc, "uri");
    std::string text = string_member(doc, "text");
    // A missing or non-integer version is stored as 0.
    const json version = doc.value("version", json(0));
    docs_.open(uri, text, version.is_number_integer() ? version.get<std::int64_t>() : 0, doc.value("languageId", ""));
    const std::string path = path_of(uri);
    // A document that is not a file stays in docs_, so later changes to it are accepted, but the
    // backend is not told of it.
    if (path.empty()) return;
    // uri_of, text_of and publish use this to get from a backend path back to the client's
    // document.
    open_paths_[path] = uri;
    backend_.opened(path, text);
    findings_due_ = true;
}

void server::did_change(const json& params) {
    const json& doc = member(params, "textDocument");
    const std::string uri = string_member(doc, "uri");
    if (!docs_.find(uri)) throw bad_params{uri + " is not open"};
    const json& changes = member(params, "contentChanges");
    if (!changes.is_array()) throw bad_params{"\"contentChanges\" is not a list"};
    // All the changes or none: a bad one leaves the document as it was.
    std::string text = docs_.find(uri)->text;
    for (const json& c : changes) {
        const std::string piece = string_member(c, "text");
        // Without a range the piece replaces the whole text, including what earlier changes in the
        // list did.
        if (!c.contains("range")) {
            text = piece;
            continue;
        }
        // Positions refer to the text as the preceding changes left it: after inserting "x" at the
        // start of "ab", character 1 is the "a".
        const json& r = member(c, "range");
        const text_position from = position_member(member(r, "start")), to = position_member(member(r, "end"));
        if (!apply_edit(text, from, to, piece, enc_)) throw bad_params{"a change whose range ends before it starts"};
    }
    docs_.replace(uri, std::move(text));
    if (doc.contains("version") && doc["version"].is_number_integer())
        docs_.set_version(uri, doc["version"].get<std::int64_t>());
    const std::string path = path_of(uri);
    if (path.empty()) return;
    // text was moved into the store, so the backend is given the stored copy.
    backend_.changed(path, docs_.find(uri)->text);
    findings_due_ = true;
}

void server::did_close(const json& params) {
    const std::string uri = string_member(member(params, "textDocument"), "uri");
    docs_.close(uri);
    const std::string path = path_of(uri);
    if (path.empty()) return;
    // Once the path is gone from here, text_of reads the file from disk instead of the closed
    // document.
    open_paths_.erase(path);
    backend_.closed(path);
    // Its findings leave the editor with it.
    notify("textDocument/publishDiagnostics", {{"uri", uri}, {"diagnostics", json::array()}});
    findings_due_ = true;
}

// The server asks for saves without their text, so the backend learns just the path.
void server::did_save(const json& params) {
    backend_.saved(document_path(params));
    findings_due_ = true;
}

void server::did_change_watched_files(const json& params) {
    const json& changes = member(params, "changes");
    if (!changes.is_array()) throw bad_params{"\"changes\" is not a list"};
    std::vector<std::string> paths;
    // The kind of change (created, changed or deleted) is not passed on; URIs that name no file
    // are skipped.
    for (const json& c : changes) {
        const std::string path = path_of(string_member(c, "uri"));
        if (!path.empty()) paths.push_back(path);
    }
    backend_.files_changed(paths);
    findings_due_ = true;
}

// The client's text wins over the file on disk, because positions refer to what the editor shows.
// The view points into docs_ or disk_ and is good until that document changes or disk_ is cleared.
std::string_view server::text_of(const std::string& path) {
    auto open = open_paths_.find(path);
    if (open != open_paths_.end())
        if (const document* d = docs_.find(open->second)) return d->text;
    auto it = disk_.find(path);
    if (it == disk_.end()) {
        platform::file_buffer buffer;
        std::size_t size = 0;
        std::string why;
        std::string text;
        // A file that cannot be read counts as empty. That result is cached too, so one message
        // does not retry it for each position.
        if (platform::read_whole_file(os_, path, buffer, size, why)) text.assign(buffer.data(), size);
        it = disk_.emplace(path, std::move(text)).first;
    }
    return it->second;
}

// Turns a client position into the backend's line and byte column.
point server::to_point(const std::string& path, const json& position) {
    const text_position p = position_member(position);
    // In UTF-8 both sides count bytes, so the position passes through without reading the text and
    // without clamping.
    if (enc_ == encoding::utf8) return point{p.line, p.character};
    const std::string_view text = text_of(path);
    // For a line starting with "é =", UTF-16 character 2 is byte offset 3, as é takes one unit but
    // two bytes, so the column becomes 3.
    const text_position bytes = position_at(text, offset_at(text, p, enc_), encoding::utf8);
    // A line past the end stays where it was asked for: nothing is there.
    if (bytes.line < p.line) return point{p.line, 0};
    return point{bytes.line, bytes.character};
}

span server::to_span(const std::string& path, const json& range) {
    return span{to_point(path, member(range, "start")), to_point(path, member(range, "end"))};
}

// The reverse of to_point. In UTF-16 a column beyond the line's end comes out as the line's
// length; in UTF-8 it is passed on unchanged.
server::json server::to_position(const std::string& path, point p) {
    std::uint32_t character = p.column;
    if (enc_ != encoding::utf8) character = units_before(line_of(text_of(path), p.line), p.column, enc_);
    return {{"line", p.line}, {"character", character}};
}

server::json server::to_range(const std::string& path, span s) {
    return {{"start", to_position(path, s.start)}, {"end", to_position(path, s.end)}};
}

// The place may lie in a file that is not open; counting UTF-16 units then reads it from disk.
server::json server::to_location(const place& p) { return {{"uri", uri_of(p.path)}, {"range", to_range(p.path, p.where)}}; }

void server::publish() {
    findings_due_ = false;
    // A path with an empty list still gets its notification: an empty array is what clears the
    // diagnostics the client shows.
    for (const auto& [path, list] : backend_.findings()) {
        json diagnostics = json::array();
        for (const finding& f : list) {
            json d = {{"range", to_range(path, f.where)},
                      {"severity", static_cast<int>(f.level)},
                      {"code", f.code},
                      {"source", info_.name},
                      {"message", f.message}};
            // The client hands this back in code action requests, where code_action passes it to
            // the backend.
            if (!f.data.is_null()) d["data"] = f.data;
            diagnostics.push_back(std::move(d));
        }
        json params = {{"uri", uri_of(path)}, {"diagnostics", std::move(diagnostics)}};
        // The version tells the client which text the findings belong to. A file that is not open
        // has none, so the field is left out.
        auto open = open_paths_.find(path);
        if (open != open_paths_.end())
            if (const document* doc = docs_.find(open->second)) params["version"] = doc->version;
        notify("textDocument/publishDiagnostics", std::move(params));
        // The client can no longer be written to, so converting the remaining findings would be
        // wasted work.
        if (gone_) return;
    }
    // publish also runs in front of a request, so the request starts with file texts read afresh.
    disk_.clear();
}

server::json server::hover(const json& params) {
    const std::string path = document_path(params);
    const auto h = backend_.hover(path, to_point(path, member(params, "position")));
    // A null result is the protocol's answer for nothing to show.
    if (!h) return nullptr;
    return {{"contents", {{"kind", "markdown"}, {"value", h->markdown}}}, {"range", to_range(path, h->where)}};
}

server::json server::inlay_hints(const json& params) {
    const std::string path = document_path(params);
    json out = json::array();
    // The range is converted to byte columns before the call, and each hint's place is converted
    // back for the client.
    for (const inlay_hint& h : backend_.inlay_hints(path, to_span(path, member(params, "range")), hint_width_)) {
        json hint = {{"position", to_position(path, h.at)}, {"label", h.label}, {"paddingLeft", true}};
        if (!h.tooltip.empty()) hint["tooltip"] = h.tooltip;
        out.push_back(std::move(hint));
    }
    return out;
}

server::json server::definition(const json& params) {
    const std::string path = document_path(params);
    // Stays an empty array when the backend finds nothing.
    json out = json::array();
    for (const place& p : backend_.definition(path, to_point(path, member(params, "position"))))
        out.push_back(to_location(p));
    return out;
}

server::json server::references(const json& params) {
    const std::string path = document_path(params);
    // The declaration is left out unless the client sends a true includeDeclaration.
    bool with_declaration = false;
    if (params.contains("context") && params["context"].is_object())
        with_declaration = params["context"].value("includeDeclaration", false) == true;
    json out = json::array();
    for (const place& p : backend_.references(path, to_point(path, member(params, "position")), with_declaration))
        out.push_back(to_location(p));
    return out;
}

server::json server::completion(const json& params) {
    const std::string path = document_path(params);
    json items = json::array();
    for (const completion_item& c : backend_.completion(path, to_point(path, member(params, "position")))) {
        // Kind 12 is the protocol's Value.
        json item = {{"label", c.label}, {"kind", 12}, {"insertText", c.insert}};
        if (!c.detail.empty()) item["detail"] = c.detail;
        // When filterText or sortText is absent the client uses the label, so empty ones are
        // omitted, not sent as "".
        if (!c.filter.empty()) item["filterText"] = c.filter;
        if (!c.sort.empty()) item["sortText"] = c.sort;
        items.push_back(std::move(item));
    }
    // Marking the list complete lets the client narrow it while the user types, without asking
    // again.
    return {{"isIncomplete", false}, {"items", items}};
}

namespace {

// Builds a WorkspaceEdit with the edits grouped by document. It is no member, so the caller passes
// in the conversions that need the server's texts and open paths; code_action and apply share it.
json edit_json(const std::vector<file_edit>& edits, const std::function<json(const file_edit&)>& range_of,
               const std::function<std::string(const std::string&)>& uri_of) {
    json changes = json::object();
    // The first edit for a URI creates a null entry, which push_back turns into an array.
    for (const file_edit& e : edits) changes[uri_of(e.path)].push_back({{"range", range_of(e)}, {"newText", e.text}});
    return {{"changes", changes}};
}

}  // namespace

server::json server::code_action(const json& params) {
    const std::string path = document_path(params);
    const span range = to_span(path, member(params, "range"));
    const json& context = member(params, "context");
    const json& given = member(context, "diagnostics");
    if (!given.is_array()) throw bad_params{"\"diagnostics\" is not a list"};
    std::vector<diagnostic_context> diagnostics;
    // One entry is pushed for each given diagnostic, in the same order, so index k means the same
    // one in both lists. Skipping an entry here would attach fixes to the wrong diagnostic.
    for (const json& d : given) {
        diagnostic_context c;
        c.where = to_span(path, member(d, "range"));
        // The protocol allows numeric codes; 42 becomes "42".
        if (d.contains("code")) c.code = d["code"].is_string() ? d["code"].get<std::string>() : d["code"].dump();
        if (d.contains("data")) c.data = d["data"];
        diagnostics.push_back(std::move(c));
    }
    json out = json::array();
    // The lsp:: is needed because inside this class code_action names the method.
    for (const lsp::code_action& a : backend_.code_actions(path, range, diagnostics)) {
        json action = {{"title", a.title}, {"kind", a.kind}};
        if (a.preferred) action["isPreferred"] = true;
        json fixes = json::array();
        // Indices beyond the given list are dropped, since reading a const JSON array out of range
        // is undefined.
        for (std::size_t k : a.fixes)
            if (k < given.size()) fixes.push_back(given[k]);
        if (!fixes.empty()) action["diagnostics"] = fixes;
        // The client sends this command back as workspace/executeCommand. When an action has both,
        // it applies the edit before running the command.
        if (a.run)
            action["command"] = {{"title", a.run->title}, {"command", a.run->name}, {"arguments", a.run->arguments}};
        if (!a.edits.empty())
            action["edit"] = edit_json(
                a.edits, [this](const file_edit& e) { return to_range(e.path, e.where); },
                [this](const std::string& p) { return uri_of(p); });
        out.push_back(std::move(action));
    }
    return out;
}

server::json server::execute_command(const json& params) {
    const std::string name = string_member(params, "command");
    const json arguments = params.value("arguments", json::array());
    bool known = false;
    // Accepts the names that initialize advertised, so the backend is not asked to run anything
    // else.
    for (const std::string& c : backend_.commands()) known = known || c == name;
    if (!known) throw bad_params{"unknown command " + name};
    const command_outcome done = backend_.execute(name, arguments);
    if (!done.ok) throw failed{done.message};
    // The edits go to the client, not into docs_; the new text comes back as didChange
    // notifications once the client has applied them.
    if (!done.edits.empty()) apply(done.edits, name);
    if (!done.message.empty()) notify("window/showMessage", {{"type", 3}, {"message", done.message}});
    // What the command wrote changes findings and texts shown.
    findings_due_ = true;
    // The null params make ask leave the member out.
    if (hint_refresh_) ask("workspace/inlayHint/refresh", nullptr);
    return nullptr;
}

// Ranges are converted with the texts held now, before the client applies anything.
void server::apply(const std::vector<file_edit>& edits, const std::string& label) {
    ask("workspace/applyEdit",
        {{"label", label},
         {"edit", edit_json(
                      edits, [this](const file_edit& e) { return to_range(e.path, e.where); },
                      [this](const std::string& p) { return uri_of(p); })}});
}

// After a failed write, later messages are dropped quietly; run sees gone_ and ends the loop.
void server::send(const json& message) {
    if (gone_) return;
    if (!io_.write(dump(message))) gone_ = true;
}

void server::reply(const json& id, json result) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

void server::reply_error(const json& id, int code, const std::string& message) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

void server::notify(const std::string& method, json params) {
    send({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
}

// Sends a request without waiting for its response, which dispatch discards when it arrives, so
// the id needs to be unique but is not remembered.
void server::ask(const std::string& method, json params) {
    json m = {{"jsonrpc", "2.0"}, {"id", next_id_++}, {"method", method}};
    // JSON-RPC allows params to be absent but not null.
    if (!params.is_null()) m["params"] = std::move(params);
    send(m);
}

// Writes to the client's log through notify, so type 1 arrives as "error: ..." there.
void server::log(int type, const std::string& message) {
    notify("window/logMessage", {{"type", type}, {"message", std::string(severity_name(type)) + ": " + message}});
}

}  // namespace lsp
