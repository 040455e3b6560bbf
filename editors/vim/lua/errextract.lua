-- Neovim: errextract's entries for a buffer's own file as that buffer's diagnostics, so that
-- they show as signs and inline text.
local M = {}

local namespace = vim.api.nvim_create_namespace('errextract')
local severities = {
  e = vim.diagnostic.severity.ERROR,
  w = vim.diagnostic.severity.WARN,
  n = vim.diagnostic.severity.INFO,
}

-- Replaces the diagnostics of the plugin's namespace in buffer with those of entries, the
-- location-list entries (1-based lines and columns, column 0 when not given).
function M.set_diagnostics(buffer, entries)
  local diagnostics = {}
  for _, entry in ipairs(entries) do
    table.insert(diagnostics, {
      lnum = entry.lnum - 1,
      col = math.max(entry.col - 1, 0),
      severity = severities[entry.type],
      message = entry.text,
      source = 'errextract',
    })
  end
  vim.diagnostic.set(namespace, buffer, diagnostics)
end

return M
