-- Neovim: errextract-lsp as the language server of C, C++, Objective-C and assembler buffers,
-- so that the project log's messages are their diagnostics, kept current as builds rewrite it.
local M = {}

-- One server for every buffer: it finds each file's log by itself.
local client_id = nil

-- Attaches the current buffer to the server, started at the first call, when errextract-lsp
-- is on PATH (or g:errextract_lsp_program names it) and the buffer is a file's.
function M.attach()
  local program = vim.g.errextract_lsp_program or 'errextract-lsp'
  local buffer = vim.api.nvim_get_current_buf()
  if vim.fn.executable(program) ~= 1 or vim.bo[buffer].buftype ~= ''
      or vim.api.nvim_buf_get_name(buffer) == '' then
    return
  end
  if client_id == nil or vim.lsp.get_client_by_id(client_id) == nil then
    client_id = vim.lsp.start_client({
      name = 'errextract',
      cmd = { program },
      root_dir = vim.fn.getcwd(),
    })
  end
  if client_id ~= nil then
    vim.lsp.buf_attach_client(buffer, client_id)
  end
end

return M
