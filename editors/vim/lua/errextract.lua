-- Neovim: errextract-lsp as the language server of C, C++, Objective-C and assembler buffers,
-- so that the project logs' messages are their diagnostics, the whole build's, kept current as
-- builds rewrite the logs.
local M = {}

-- One server for each project: it publishes every file of the project that a log names.
local clients = {}

-- The project of `file`: the nearest directory above it that holds .git (a directory, or the
-- file of a worktree), else the current directory.
local function project_root(file)
  local directory = vim.fn.fnamemodify(file, ':p:h')
  local git = vim.fn.finddir('.git', directory .. ';')
  if git == '' then
    git = vim.fn.findfile('.git', directory .. ';')
  end
  if git == '' then
    return vim.fn.getcwd()
  end
  return vim.fn.fnamemodify((vim.fn.fnamemodify(git, ':p'):gsub('/$', '')), ':h')
end

-- Attaches the current buffer to its project's server, started at the project's first buffer,
-- when errextract-lsp is on PATH (or g:errextract_lsp_program names it) and the buffer is a
-- file's.
function M.attach()
  local program = vim.g.errextract_lsp_program or 'errextract-lsp'
  local buffer = vim.api.nvim_get_current_buf()
  local file = vim.api.nvim_buf_get_name(buffer)
  if vim.fn.executable(program) ~= 1 or vim.bo[buffer].buftype ~= '' or file == '' then
    return
  end
  local root = project_root(file)
  local id = clients[root]
  if id == nil or vim.lsp.get_client_by_id(id) == nil then
    id = vim.lsp.start_client({
      name = 'errextract',
      cmd = { program },
      root_dir = root,
    })
    clients[root] = id
  end
  if id ~= nil then
    vim.lsp.buf_attach_client(buffer, id)
  end
end

return M
