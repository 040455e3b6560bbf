" Reads errextract's output into location-list entries, and tells when the log has changed
" since a window's list was made from it.

" The message forms, each capturing file, line, column (empty when not given), type and text.
" A file name holds no ": ", so that a message that quotes another form is not taken for it.
let s:file = '(%([^:]|:\S){-1,})'
let s:type = '(fatal error|error|warning|note)'
" FILE(LINE:COL) : error CODE: TEXT is the log's own form; MSVC and clang-cl write
" FILE(LINE,COL): error CODE: TEXT, clang's MSVC form without the code.
let s:parenthesized_form =
      \ '\v^' . s:file . '\((\d+)%([:,](\d+))?\) ?: ' . s:type . '%(:\s*|\s+)(.*)$'
" GCC and Clang: FILE:LINE:COL: error: TEXT.
let s:colon_form = '\v^' . s:file . ':(\d+):%((\d+):)? ' . s:type . ': (.*)$'
let s:entering_directory = '\v^errextract: Entering directory ''(.*)''$'
let s:entry_types = {'warning': 'w', 'note': 'n'}

" Returns the entries of errextract's {lines}. A relative file name is taken against the
" directory of the last "Entering directory" line before it, or else against {directory}, the
" log's.
function! errextract#parse(lines, directory) abort
  let l:directory = a:directory
  let l:entries = []
  for l:line in a:lines
    let l:line = substitute(l:line, '\r$', '', '')
    let l:entering = matchlist(l:line, s:entering_directory)
    if !empty(l:entering)
      let l:directory = s:resolve(l:entering[1], a:directory)
      continue
    endif
    let l:match = matchlist(l:line, s:parenthesized_form)
    if empty(l:match)
      let l:match = matchlist(l:line, s:colon_form)
    endif
    if empty(l:match)
      continue
    endif
    call add(l:entries, {
          \ 'filename': s:resolve(l:match[1], l:directory),
          \ 'lnum': str2nr(l:match[2]),
          \ 'col': str2nr(l:match[3]),
          \ 'type': get(s:entry_types, l:match[4], 'e'),
          \ 'text': l:match[5],
          \ 'valid': 1})
  endfor
  return l:entries
endfunction

" :Errextract: the current file's entries into the window's location list, the location
" window opened when there are any, and errextract's message shown when it fails.
function! errextract#show() abort
  call s:update(bufnr('%'), 1)
endfunction

" Reads the log again for the current buffer when it is followed and the log has changed since
" this window's list was made from it; when nothing has changed it costs no process.
function! errextract#refresh() abort
  let l:buffer = bufnr('%')
  if !s:is_followed(l:buffer)
    return
  endif
  let l:made = get(w:, 'errextract', {})
  if get(l:made, 'buffer', -1) == l:buffer
        \ && get(l:made, 'stamp', []) ==# s:log_stamp(fnamemodify(bufname(l:buffer), ':p:h'))
    return
  endif
  call s:update(l:buffer, 0)
endfunction

function! s:is_followed(buffer) abort
  if !empty(getbufvar(a:buffer, '&buftype')) || empty(bufname(a:buffer))
    return 0
  endif
  return getbufvar(a:buffer, 'errextract_followed', 0) || get(g:, 'errextract_auto', 0)
endfunction

" Runs errextract for {buffer}'s file and puts its entries in the current window's list. A
" refresh ({explicit} false) neither opens windows nor shows messages.
function! s:update(buffer, explicit) abort
  let l:name = bufname(a:buffer)
  if empty(l:name) || !empty(getbufvar(a:buffer, '&buftype'))
    if a:explicit
      call s:show_error('errextract: this buffer has no file')
    endif
    return
  endif
  let l:program = get(g:, 'errextract_program', 'errextract')
  if !executable(l:program)
    if a:explicit
      call s:show_error('errextract: cannot run ' . l:program . ': not found')
    endif
    return
  endif
  let l:file = fnamemodify(l:name, ':p')
  let l:directory = fnamemodify(l:file, ':h')
  " Taken before the run, so that a change while it runs is seen at the next look.
  let l:stamp = s:log_stamp(l:directory)
  let l:output = systemlist(shellescape(l:program) . ' ' . shellescape(l:file))
  let l:failed = v:shell_error != 0
  let l:entries = l:failed ? [] : errextract#parse(l:output, l:directory)

  call setbufvar(a:buffer, 'errextract_followed', 1)
  let w:errextract = {'buffer': a:buffer, 'stamp': s:is_settled(l:stamp) ? l:stamp : []}
  " The window's list is replaced when it is one of ours, so that refreshes do not fill the
  " location-list stack; a list of another command's is kept below the new one.
  let l:context = getloclist(0, {'context': 0}).context
  let l:ours = type(l:context) == v:t_dict && has_key(l:context, 'errextract')
  call setloclist(0, [], l:ours ? 'r' : ' ', {
        \ 'title': 'errextract ' . fnamemodify(l:file, ':~:.'),
        \ 'context': {'errextract': l:file},
        \ 'items': l:entries})
  if has('nvim')
    call luaeval('require("errextract").set_diagnostics(_A[1], _A[2])',
          \ [a:buffer, filter(copy(l:entries), {_, entry -> entry.filename ==# l:file})])
  endif

  if a:explicit
    if l:failed
      call s:show_error(join(l:output, ' '))
    endif
    lwindow
    " Back to the file's window without the BufEnter that would read the log again.
    if &buftype ==# 'quickfix'
      noautocmd wincmd p
    endif
  endif
endfunction

" What tells that the log in {directory} has changed: the directory's time, which a recorder's
" rename of a new log changes, and the log's time and size, which an edit in place changes.
" The log is PROJECT.LOG, or else the first name that differs from it in case alone, as
" errextract reads it.
function! s:log_stamp(directory) abort
  try
    let l:names = sort(readdir(a:directory, {name -> name ==? 'PROJECT.LOG'}))
  catch
    let l:names = []
  endtry
  let l:log = index(l:names, 'PROJECT.LOG') >= 0 ? 'PROJECT.LOG' : get(l:names, 0, '')
  let l:stamp = [getftime(a:directory)]
  if !empty(l:log)
    let l:path = a:directory . '/' . l:log
    let l:stamp += [getftime(l:path), getfsize(l:path)]
  endif
  return l:stamp
endfunction

" Times are whole seconds: a log read in the second it changed may change again in that second
" unseen, so such a reading is not trusted and the next look reads the log again.
function! s:is_settled(stamp) abort
  let l:newest = len(a:stamp) > 1 ? max([a:stamp[0], a:stamp[1]]) : a:stamp[0]
  return l:newest < localtime() - 1
endfunction

" A relative {name} taken against {directory}, with . and .. removed as text.
function! s:resolve(name, directory) abort
  let l:path = a:name =~# '\v^(/|\\|\a:[\\/])' ? a:name : a:directory . '/' . a:name
  return simplify(l:path)
endfunction

function! s:show_error(message) abort
  echohl ErrorMsg
  echomsg a:message
  echohl None
endfunction
