-- strtool lsp in Neovim (0.7 or later), headless: run by lsp_neovim.sh in a
-- copy of the example tree. Exits 0 when every check holds, 1 otherwise.
local strtool = os.getenv('STRTOOL')
local root = vim.fn.getcwd()
local WAIT = tonumber(os.getenv('LSP_WAIT_MS') or '10000')

local function fail(what)
  error(what, 0)
end

local function check(ok, what)
  if not ok then fail(what) end
end

local function request(bufnr, method, params)
  local replies, err = vim.lsp.buf_request_sync(bufnr, method, params, WAIT)
  check(replies ~= nil, method .. ': no answer: ' .. tostring(err))
  for _, reply in pairs(replies) do
    check(reply.err == nil, method .. ': ' .. vim.inspect(reply.err))
    return reply.result
  end
  fail(method .. ': no client answered')
end

local function position(bufnr, line, character)
  return {textDocument = {uri = vim.uri_from_bufnr(bufnr)}, position = {line = line, character = character}}
end

local function errors_on(bufnr, line)
  local n = 0
  for _, d in ipairs(vim.diagnostic.get(bufnr)) do
    if d.lnum == line and d.severity == vim.diagnostic.severity.ERROR then n = n + 1 end
  end
  return n
end

local function run()
  vim.cmd('edit ' .. vim.fn.fnameescape(root .. '/src/bbs.c'))
  local bufnr = vim.api.nvim_get_current_buf()
  local client_id = vim.lsp.start_client({name = 'strtool', cmd = {strtool, 'lsp'}, root_dir = root})
  check(client_id ~= nil, 'the server did not start')
  vim.lsp.buf_attach_client(bufnr, client_id)

  -- The diagnostics arrive: line 25 asks for text 15, which the file lacks.
  check(vim.wait(WAIT, function() return #vim.diagnostic.get(bufnr) > 0 end, 20), 'no diagnostics arrived')
  check(errors_on(bufnr, 24) == 1, 'no error for get_stringx(4,15) on line 25: ' .. vim.inspect(vim.diagnostic.get(bufnr)))

  -- A hover on line 12's call shows its text.
  local hover = request(bufnr, 'textDocument/hover', position(bufnr, 11, 10))
  local text = hover and hover.contents and hover.contents.value or ''
  check(text:find('"Welcome aboard, traveller!" (text 1 of `strings/MODS.STR`)', 1, true), 'hover: ' .. text)
  check(text:find('Used by 2 calls', 1, true), 'hover counts the uses: ' .. text)

  -- Name the text: the edit goes to the server as the editor makes it.
  local line = vim.api.nvim_buf_get_lines(bufnr, 11, 12, true)[1]
  local at = line:find('4,1)', 1, true)
  check(at ~= nil, 'line 12 is not as expected: ' .. line)
  vim.api.nvim_buf_set_text(bufnr, 11, at + 1, 11, at + 2, {'MSG_WELCOME'})
  check(vim.wait(WAIT, function()
    local h = request(bufnr, 'textDocument/hover', position(bufnr, 11, at + 4))
    return h ~= nil and h.contents.value:find('`MSG_WELCOME = 1`', 1, true) ~= nil
  end, 50), 'hover does not show the name\'s value after the edit')

  -- Go to definition lands on the #define.
  local defs = request(bufnr, 'textDocument/definition', position(bufnr, 11, at + 4))
  check(defs and #defs == 1, 'definition: ' .. vim.inspect(defs))
  check(vim.uri_to_fname(defs[1].uri) == root .. '/src/board.h' and defs[1].range.start.line == 0 and
        defs[1].range.start.character == 8, 'definition: ' .. vim.inspect(defs))

  -- References list every use of text 1: lines 12 and 60.
  local refs = request(bufnr, 'textDocument/references',
    vim.tbl_extend('force', position(bufnr, 11, 10), {context = {includeDeclaration = true}}))
  local lines = {}
  for _, r in ipairs(refs or {}) do table.insert(lines, r.range.start.line) end
  table.sort(lines)
  check(vim.deep_equal(lines, {11, 59}), 'references: ' .. vim.inspect(refs))

  -- The "Add text" action on line 25 writes the string file.
  local diagnostics = {}
  if vim.lsp.diagnostic.get_line_diagnostics then
    diagnostics = vim.lsp.diagnostic.get_line_diagnostics(bufnr, 24)
  end
  local actions = request(bufnr, 'textDocument/codeAction', {
    textDocument = {uri = vim.uri_from_bufnr(bufnr)},
    range = {start = {line = 24, character = 0}, ['end'] = {line = 24, character = 0}},
    context = {diagnostics = diagnostics},
  })
  local add
  for _, a in ipairs(actions or {}) do
    if a.title == 'Add text 15 to strings/MODS.STR' then add = a end
  end
  check(add ~= nil and add.command ~= nil, 'no "Add text" action: ' .. vim.inspect(actions))
  request(bufnr, 'workspace/executeCommand', {command = add.command.command, arguments = add.command.arguments})
  local stored = vim.fn.system({strtool, 'get', 'strings/MODS.STR', '15'})
  check(vim.v.shell_error == 0 and stored == 'TODO text 15\n', 'the string file was not written: ' .. stored)
  check(vim.wait(WAIT, function() return errors_on(bufnr, 24) == 0 end, 20), 'line 25 is still an error')

  vim.lsp.stop_client(client_id)
end

local ok, err = pcall(run)
if ok then
  io.stdout:write('lsp_neovim: every check holds\n')
  vim.cmd('qall!')
else
  io.stderr:write('lsp_neovim: ' .. tostring(err) .. '\n')
  vim.cmd('cquit 1')
end
