" errextract: the messages that the project log holds for the file being edited, in the
" window's location list, kept current while builds rewrite the log; in Neovim, also the
" buffer's diagnostics, from errextract-lsp. See :help errextract. Nothing more is read until
" the plugin is used.
if exists('g:loaded_errextract')
  finish
endif
let g:loaded_errextract = 1
let s:save_cpo = &cpo
set cpo&vim

command! -bar -bang Errextract call errextract#show(<bang>0)
command! -bar -nargs=? ErrextractFix call errextract#fix(<q-args>)
if has('nvim-0.7')
  command! -bar ErrextractStop lua require('errextract').stop()
  command! -bar ErrextractRestart lua require('errextract').restart()
endif

augroup errextract
  autocmd!
  autocmd BufReadPost,BufNewFile * if get(g:, 'errextract_auto', 0) | call errextract#follow() | endif
  if has('nvim-0.7')
    autocmd FileType c,cpp,objc,objcpp,asm lua require('errextract').attach()
  endif
augroup END

let &cpo = s:save_cpo
unlet s:save_cpo
