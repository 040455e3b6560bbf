" errextract: the messages that the project log holds for the file being edited, in the
" window's location list (and, in Neovim, as the buffer's diagnostics), kept current while
" builds rewrite the log. See :help errextract.
if exists('g:loaded_errextract')
  finish
endif
let g:loaded_errextract = 1

command! -bar Errextract call errextract#show()

augroup errextract
  autocmd!
  autocmd BufEnter,FocusGained,CursorHold * call errextract#refresh()
augroup END
