// Messages framed as the protocol frames them: header lines ending in CR LF
// (Content-Length is the one that counts), a blank line, then that many
// bytes of JSON. Read and written through the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/host.h"

namespace lsp {

class transport {
public:
    // A header block longer than this is not a header; a body longer than
    // MAX_BODY is skipped unread, so memory stays bounded whatever arrives.
    static constexpr std::size_t MAX_HEADER = 8192;
    static constexpr std::size_t MAX_BODY = std::size_t{64} << 20;

    transport(platform::host& os, int in_fd, int out_fd) : os_(os), in_(in_fd), out_(out_fd) {}

    enum class got { message, bad_header, end };
    // The next message's body. At bad_header, why says what was wrong and
    // the stream goes on after that header (and its body, when the length
    // was readable). At end the client has gone: end of input or a failed read.
    got read(std::string& body, std::string& why);
    // Whether a whole message is already buffered, so read() would not wait.
    bool message_buffered() const;

    // False when the client can no longer be written to (EPIPE and the like).
    bool write(const std::string& body);

private:
    bool fill();  // reads more input; false at its end
    void drop_consumed();

    platform::host& os_;
    int in_, out_;
    std::string buf_;
    std::size_t at_ = 0;
    std::uint64_t skip_ = 0;  // bytes of a refused body still to discard
    bool ended_ = false;
};

}  // namespace lsp
