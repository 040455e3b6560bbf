-- Neovim: errextract-lsp as the language server of C, C++, Objective-C and assembler buffers,
-- so that the project logs' messages are their diagnostics, the whole build's, kept current as
-- builds rewrite the logs.
local M = {}

-- The filetypes whose buffers the server is started for, as plugin/errextract.vim lists them.
local filetypes = { c = true, cpp = true, objc = true, objcpp = true, asm = true }

-- One server for each project: it publishes every file of the project that a log names.
local clients = {}

-- The project of `file`, as the Vim plugin finds it (autoload/errextract.vim), else the current
-- directory.
local function project_root(file)
  local root = vim.fn['errextract#project_root'](file)
  if root == '' then
    return vim.fn.getcwd()
  end
  return root
end

-- The file of `buffer` when the server is for it: a file's buffer, not a special one.
local function file_of(buffer)
  local file = vim.api.nvim_buf_get_name(buffer)
  if vim.bo[buffer].buftype ~= '' or file == '' then
    return nil
  end
  return file
end

-- Starts the server of `root` for `buffer` and attaches it, or attaches the one running.
-- vim.lsp.start (0.8) finds a running client of the same name and root itself;
-- vim.lsp.start_client, which 0.12 deprecates, is all that 0.7 has.
local function start(program, root, buffer)
  local config = { name = 'errextract', cmd = { program }, root_dir = root }
  if vim.lsp.start ~= nil then
    clients[root] = vim.lsp.start(config, { bufnr = buffer })
    return
  end
  local id = clients[root]
  if id == nil or vim.lsp.get_client_by_id(id) == nil then
    id = vim.lsp.start_client(config)
    clients[root] = id
  end
  if id ~= nil then
    vim.lsp.buf_attach_client(buffer, id)
  end
end

-- Attaches the current buffer to its project's server, started at the project's first buffer,
-- when errextract-lsp is on PATH (or g:errextract_lsp_program names it) and the buffer is a
-- file's.
function M.attach()
  local program = vim.g.errextract_lsp_program or 'errextract-lsp'
  local buffer = vim.api.nvim_get_current_buf()
  local file = file_of(buffer)
  if vim.fn.executable(program) ~= 1 or file == nil then
    return
  end
  start(program, project_root(file), buffer)
end

-- The running server of the current buffer's project, with the project; nil when it has none.
local function current_client()
  local file = file_of(vim.api.nvim_get_current_buf())
  local root = project_root(file or (vim.fn.getcwd() .. '/'))
  local id = clients[root]
  return id ~= nil and vim.lsp.get_client_by_id(id) or nil, root
end

-- Stops `client` and waits, at most 5 seconds, for it to be gone, so that a start after it
-- makes a new one. Client:stop (0.11) replaces vim.lsp.stop_client, which 0.12 deprecates.
local function stop_client(client)
  if vim.fn.has('nvim-0.11') == 1 then
    client:stop()
  else
    vim.lsp.stop_client(client.id)
  end
  vim.wait(5000, function()
    return vim.lsp.get_client_by_id(client.id) == nil
  end, 20)
end

-- :ErrextractStop: ends the server of the current buffer's project; its buffers keep their
-- text, without diagnostics, until :ErrextractRestart.
function M.stop()
  local client, root = current_client()
  if client == nil then
    vim.notify('errextract: no server is running for ' .. root, vim.log.levels.WARN)
    return
  end
  stop_client(client)
  clients[root] = nil
end

-- :ErrextractRestart: ends the server of the current buffer's project, if it runs, and starts
-- it again for every C-family buffer of the project, as a new build or a new errextract-lsp
-- may want.
function M.restart()
  local client, root = current_client()
  if client ~= nil then
    stop_client(client)
  end
  clients[root] = nil
  local program = vim.g.errextract_lsp_program or 'errextract-lsp'
  if vim.fn.executable(program) ~= 1 then
    vim.notify('errextract: cannot run ' .. program .. ': not found', vim.log.levels.ERROR)
    return
  end
  for _, buffer in ipairs(vim.api.nvim_list_bufs()) do
    local file = vim.api.nvim_buf_is_loaded(buffer) and file_of(buffer) or nil
    if file ~= nil and filetypes[vim.bo[buffer].filetype] and project_root(file) == root then
      -- As the current buffer, which is the one that 0.8's vim.lsp.start attaches.
      vim.api.nvim_buf_call(buffer, function()
        start(program, root, buffer)
      end)
    end
  end
end

return M
