/*
 * Turns the arguments of strtool lsp into an lsp_settings, makes the checker backend from it and
 * gives control to an lsp::server on descriptors 0 and 1. Help is looked for first; then options
 * are taken left to right, and the first bad one ends the command with status 2 before any backend
 * exists. Complaints go to standard error, as standard output carries the protocol.
 */
#include "tools/strtool/lsp_command.h"

#include <cerrno>
#include <string_view>

#include "lsp/server.h"
#include "tools/strtool/check_settings.h"
#include "tools/strtool/lsp_backend.h"

#ifndef VORDAX_VERSION
#define VORDAX_VERSION "unknown"
#endif

namespace strtool {
namespace {

const char* const HELP =
    "usage: strtool lsp [--bind N=FILE]... [--call NAME[=N]]... [--config FILE]\n"
    "A language server (LSP 3.17) on standard input and output, for editors. The workspace comes from\n"
    "the client's initialize; the strtool.toml found from there upward is read as strtool check reads it\n"
    "(a bad one is shown to the editor and left out), and string files are bound as strtool check binds\n"
    "them, from the workspace. The options below add to the config or override it.\n"
    "\n"
    "  --bind N=FILE        bind string file FILE (under the workspace unless absolute) to file number N\n"
    "  --call NAME          also check calls NAME(file number, text number)\n"
    "  --call NAME=N        also check calls NAME(text number) on file number N\n"
    "  --config FILE        read settings from FILE (under the workspace unless absolute) instead\n"
    "  --stdio              accepted and ignored: standard input and output are the only transport\n"
    "  -h, --help           this text\n";

// A failed write is ignored here: the caller's exit status still tells what happened.
void say(platform::host& os, const std::string& line) {
    const std::string text = "strtool lsp: " + line + "\n";
    (void)os.write_all(2, text.data(), text.size());
}

}  // namespace

int run_lsp(platform::host& os, const std::vector<std::string>& args) {
    // A help anywhere on the line wins, as with every command.
    for (std::size_t i = 1; i < args.size(); ++i)
        if (args[i] == "-h" || args[i] == "--help") {
            if (!os.write_all(1, HELP, std::string_view(HELP).size())) {
                // The reason is built from errno before say makes its own write, which could
                // change errno.
                say(os, "cannot write standard output: " + platform::reason(errno));
                return 3;
            }
            return 0;
        }
    lsp_settings s;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string arg = args[i], value;
        if (arg == "--stdio") continue;
        // Only the first = splits the word: --bind=3=a.txt gives --bind and 3=a.txt. In the
        // two-word form the option itself has no =, so the next word is taken whole.
        const std::size_t eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
        } else if ((arg == "--bind" || arg == "--call" || arg == "--config") && i + 1 < args.size()) {
            value = args[++i];
        } else {
            say(os, "unknown option \"" + arg + "\" (see strtool lsp --help)");
            return 2;
        }
        if (arg == "--bind" || arg == "--call") {
            // An empty result means the value was accepted; otherwise it is the message to show.
            const std::string wrong = arg == "--bind" ? take_bind(value, s.binds) : take_call(value, s.calls);
            if (!wrong.empty()) {
                say(os, wrong);
                return 2;
            }
        } else if (arg == "--config") {
            // --bind and --call may repeat, but a second --config is refused, as is an empty value
            // from --config=.
            if (value.empty() || s.config) {
                say(os, value.empty() ? "--config needs a value" : "--config is given twice");
                return 2;
            }
            s.config = value;
        } else {
            // Reached by a joined word with another name: --stdio=1 is cut to --stdio only after
            // the exact match above.
            say(os, "unknown option \"" + arg + "\" (see strtool lsp --help)");
            return 2;
        }
    }
    // Declared before the server, which is handed a reference to it, so it is destroyed after the
    // server.
    const auto backend = make_check_backend(os, std::move(s));
    lsp::server server(os, *backend, 0, 1, {"strtool", VORDAX_VERSION});
    return server.run();
}

}  // namespace strtool
