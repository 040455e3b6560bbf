" Reads a file's diagnostics, as `errextract-lsp --check` prints them, into location-list
" entries, and reads them again when the log has changed since a window's list was made.

let s:save_cpo = &cpo
set cpo&vim

let s:entry_types = {'error': 'e', 'warning': 'w', 'note': 'n'}

" The refreshes running in the background, by request number, and the last number given.
let s:refreshes = {}
let s:last_request = 0

" An entry's text: the message with its code where the compiler puts it.
function! s:text(text, code) abort
  if empty(a:code)
    return a:text
  endif
  return a:code =~# '^-W' ? a:text . ' [' . a:code . ']' : a:code . ': ' . a:text
endfunction

" Returns the location-list entries of {diagnostics}, `errextract-lsp --check`'s: each
" diagnostic, where the user is first, then the places of its chain as notes (the message
" itself, where a diagnostic in a header or a template shows it, keeps its type).
function! errextract#entries(diagnostics) abort
  let l:entries = []
  for l:diagnostic in a:diagnostics
    let l:type = get(s:entry_types, l:diagnostic.severity, 'e')
    " The list goes to the compiler's column; `column` is where the range that the compiler
    " marked begins, which may be before it.
    call add(l:entries, {'filename': l:diagnostic.file, 'lnum': l:diagnostic.line,
          \ 'col': l:diagnostic.compiler_column, 'type': l:type,
          \ 'text': s:text(l:diagnostic.text, l:diagnostic.code), 'valid': 1})
    for l:place in l:diagnostic.related
      " The include line that the diagnostic itself is shown on.
      if l:place.kind ==# 'include' && l:place.file ==# l:diagnostic.file
            \ && l:place.line == l:diagnostic.line
        continue
      endif
      let l:origin = l:place.kind ==# 'origin'
      call add(l:entries, {'filename': l:place.file, 'lnum': l:place.line,
            \ 'col': l:place.column, 'type': l:origin ? l:type : 'n',
            \ 'text': l:origin ? s:text(l:place.text, l:diagnostic.code) : l:place.text,
            \ 'valid': 1})
    endfor
  endfor
  return l:entries
endfunction

" :Errextract: the current file's entries into the window's location list, the location
" window opened when there are any, and the failure shown when the log cannot be read.
" :Errextract!: the whole project's entries, every file's, into the quickfix list.
function! errextract#show(project) abort
  if a:project
    call s:show_project()
  else
    call s:update(bufnr('%'), 1)
  endif
endfunction

" The project of {file}: the nearest directory above it that holds .git (a directory, or the
" file of a worktree); empty when there is none. Neovim's Lua client finds it here too.
function! errextract#project_root(file) abort
  let l:directory = fnamemodify(a:file, ':p:h')
  let l:git = finddir('.git', l:directory . ';')
  if empty(l:git)
    let l:git = findfile('.git', l:directory . ';')
  endif
  if empty(l:git)
    return ''
  endif
  return fnamemodify(substitute(fnamemodify(l:git, ':p'), '/$', '', ''), ':h')
endfunction

function! s:show_project() abort
  let l:program = get(g:, 'errextract_lsp_program', 'errextract-lsp')
  if !executable(l:program)
    call s:show_error('errextract: cannot run ' . l:program . ': not found')
    return
  endif
  let l:file = s:is_file_buffer(bufnr('%')) ? fnamemodify(bufname('%'), ':p') : getcwd() . '/'
  let l:root = errextract#project_root(l:file)
  if empty(l:root)
    let l:root = getcwd()
  endif
  let l:output = systemlist(join(map([l:program, '--check', l:root], 'shellescape(v:val)')))
  let l:entries = []
  try
    let l:entries = errextract#entries(json_decode(join(l:output, "\n")))
  catch
    call s:show_error('errextract: ' . join(l:output, ' '))
  endtry
  call setqflist([], ' ', {'title': 'errextract ' . fnamemodify(l:root, ':~'),
        \ 'items': l:entries})
  cwindow
  if &buftype ==# 'quickfix'
    noautocmd wincmd p
  endif
endfunction

" With g:errextract_auto, a buffer just opened: it follows its log, quietly.
function! errextract#follow() abort
  if s:is_file_buffer(bufnr('%'))
    call s:update(bufnr('%'), 0)
  endif
endfunction

" Reads the log again for the current buffer when it is followed and the log has changed since
" this window's list was made from it; when nothing has changed it costs no process.
function! errextract#refresh() abort
  let l:buffer = bufnr('%')
  if !getbufvar(l:buffer, 'errextract_followed', 0) || !s:is_file_buffer(l:buffer)
    return
  endif
  let l:made = get(w:, 'errextract', {})
  if get(l:made, 'buffer', -1) == l:buffer
        \ && get(l:made, 'stamp', []) ==# s:log_stamp(fnamemodify(bufname(l:buffer), ':p:h'))
    return
  endif
  call s:update(l:buffer, 0)
endfunction

" True while a refresh started in the background has not yet filled its list.
function! errextract#pending() abort
  return !empty(s:refreshes)
endfunction

function! s:is_file_buffer(buffer) abort
  return empty(getbufvar(a:buffer, '&buftype')) && !empty(bufname(a:buffer))
endfunction

" Reads {buffer}'s diagnostics into the current window's list: at once for :Errextract
" ({explicit}), which also opens the window and shows a failure; in the background for a
" refresh where jobs can run, so that a long log never holds up typing.
function! s:update(buffer, explicit) abort
  if !s:is_file_buffer(a:buffer)
    if a:explicit
      call s:show_error('errextract: this buffer has no file')
    endif
    return
  endif
  let l:program = get(g:, 'errextract_lsp_program', 'errextract-lsp')
  if !executable(l:program)
    if a:explicit
      call s:show_error('errextract: cannot run ' . l:program . ': not found')
    endif
    return
  endif
  let l:file = fnamemodify(bufname(a:buffer), ':p')
  let l:stamp = s:log_stamp(fnamemodify(l:file, ':h'))
  let s:last_request += 1
  " Only a window's latest request fills its list: an older one may end later.
  let w:errextract_request = s:last_request
  let l:request = {'id': s:last_request, 'buffer': a:buffer, 'window': win_getid(), 'file': l:file,
        \ 'explicit': a:explicit, 'stamp': l:stamp, 'output': [], 'done': 0}
  call s:follow_buffer(a:buffer)
  let l:command = s:check_command(l:program, l:file, l:stamp)
  if !a:explicit && exists('*job_start')
    let l:job = job_start(l:command, {'in_io': 'null', 'err_io': 'null', 'out_mode': 'nl',
          \ 'out_cb': {_, line -> add(l:request.output, line)},
          \ 'close_cb': {_ -> s:finish_part(l:request, 'closed', -1)},
          \ 'exit_cb': {_, status -> s:finish_part(l:request, 'exited', status)}})
    " Known as running before job_status(), which may itself call exit_cb for a job that has
    " already ended, and so finish the request.
    let s:refreshes[l:request.id] = l:job
    if job_status(l:job) !=# 'fail'
      return
    endif
    call remove(s:refreshes, l:request.id)
  elseif !a:explicit && exists('*jobstart')
    let l:job = jobstart(l:command, {'stdout_buffered': v:true, 'stdin': 'null',
          \ 'on_stdout': {_, data, __ -> extend(l:request.output, data)},
          \ 'on_exit': {_, status, __ -> s:finish_part(l:request, 'both', status)}})
    if l:job > 0
      let s:refreshes[l:request.id] = l:job
      return
    endif
  endif
  let l:request.output = systemlist(join(map(copy(l:command), 'shellescape(v:val)')))
  call s:apply(l:request, v:shell_error)
endfunction

" The command that prints {file}'s diagnostics, its log's {stamp} given: a file without a log
" beside it, as a header of include/, gets its messages from every log of its project; outside a
" project, errextract's line says that there is no log.
function! s:check_command(program, file, stamp) abort
  let l:command = [a:program, '--check', a:file]
  let l:root = len(a:stamp) == 1 ? errextract#project_root(a:file) : ''
  if !empty(l:root)
    let l:command += ['--root', l:root]
  endif
  return l:command
endfunction

" :ErrextractFix [N]: makes the compiler's fix for the message under the cursor: the one on the
" cursor's line whose span holds the cursor, else the first there with a fix. Of several fixes,
" N chooses, or a list offers them. A fix is made only while the lines it changes read in the
" buffer as in the file that the build compiled, since its places are that file's.
function! errextract#fix(choice) abort
  let l:buffer = bufnr('%')
  let l:program = get(g:, 'errextract_lsp_program', 'errextract-lsp')
  if !s:is_file_buffer(l:buffer)
    return s:show_error('errextract: this buffer has no file')
  elseif !executable(l:program)
    return s:show_error('errextract: cannot run ' . l:program . ': not found')
  endif
  let l:file = fnamemodify(bufname(l:buffer), ':p')
  let l:command = s:check_command(l:program, l:file, s:log_stamp(fnamemodify(l:file, ':h')))
  let l:output = systemlist(join(map(l:command, 'shellescape(v:val)')))
  try
    let l:diagnostics = json_decode(join(l:output, "\n"))
  catch
    return s:show_error(join(l:output, ' '))
  endtry
  let l:line = line('.')
  let l:column = col('.')
  call filter(l:diagnostics, {_, d -> d.file ==# l:file && d.line == l:line && !empty(d.fixes)})
  let l:under = filter(copy(l:diagnostics),
        \ {_, d -> d.column <= l:column && l:column < max([d.end_column, d.column + 1])})
  let l:diagnostic = get(l:under, 0, get(l:diagnostics, 0, {}))
  if empty(l:diagnostic)
    return s:show_error('errextract: no fix for the message under the cursor')
  endif
  let l:fixes = l:diagnostic.fixes
  let l:index = !empty(a:choice) ? str2nr(a:choice) : len(l:fixes) == 1 ? 1
        \ : inputlist(['errextract: ' . l:diagnostic.text]
        \              + map(copy(l:fixes), {i, f -> (i + 1) . '. ' . f.title}))
  if l:index < 1 || l:index > len(l:fixes)
    return
  endif
  let l:fix = l:fixes[l:index - 1]
  let l:saved = readfile(l:file)
  for l:edit in l:fix.edits
    " An edit that ends at a line's start leaves that line as it is.
    let l:last = l:edit.end_line - (l:edit.end_line > l:edit.line && l:edit.end_column == 1)
    for l:number in range(l:edit.line, l:last)
      if getline(l:number) !=# get(l:saved, l:number - 1, '')
        return s:show_error('errextract: line ' . l:number . ' has changed since the build: '
              \ . 'the fix is not made')
      endif
    endfor
  endfor
  " From the last edit to the first, so that the places of those before it hold.
  let l:edits = sort(copy(l:fix.edits),
        \ {a, b -> a.line == b.line ? a.column - b.column : a.line - b.line})
  for l:edit in reverse(l:edits)
    let l:before = l:edit.column > 1 ? getline(l:edit.line)[: l:edit.column - 2] : ''
    let l:lines = split(l:before . l:edit.text . getline(l:edit.end_line)[l:edit.end_column - 1 :],
          \ "\n", 1)
    let l:replaced = l:edit.end_line - l:edit.line + 1
    call setline(l:edit.line, l:lines[: l:replaced - 1])
    if len(l:lines) < l:replaced
      call deletebufline(l:buffer, l:edit.line + len(l:lines), l:edit.end_line)
    elseif len(l:lines) > l:replaced
      call append(l:edit.line + l:replaced - 1, l:lines[l:replaced :])
    endif
  endfor
  echomsg 'errextract: ' . l:fix.title
endfunction

" Vim ends a job in two parts, its output and its exit, in either order.
function! s:finish_part(request, part, status) abort
  if a:part !=# 'closed'
    let a:request.status = a:status
  endif
  let a:request.done += a:part ==# 'both' ? 2 : 1
  if a:request.done == 2
    call remove(s:refreshes, a:request.id)
    call s:apply(a:request, a:request.status)
  endif
endfunction

" Puts the entries of {request}'s output in its window's list.
function! s:apply(request, status) abort
  let l:window = a:request.window
  if win_id2win(l:window) == 0 || getwinvar(l:window, 'errextract_request') != a:request.id
    return
  endif
  let l:output = filter(copy(a:request.output), '!empty(v:val)')
  let l:entries = []
  let l:failed = a:status != 0
  if !l:failed
    try
      let l:entries = errextract#entries(json_decode(join(l:output, "\n")))
    catch
      let l:failed = 1
    endtry
  endif
  call setwinvar(l:window, 'errextract', {'buffer': a:request.buffer,
        \ 'stamp': s:is_settled(a:request.stamp) ? a:request.stamp : []})
  " The window's list is replaced when it is one of ours, so that refreshes do not fill the
  " location-list stack; a list of another command's is kept below the new one.
  let l:context = getloclist(l:window, {'context': 0}).context
  let l:ours = type(l:context) == v:t_dict && has_key(l:context, 'errextract')
  call setloclist(l:window, [], l:ours ? 'r' : ' ', {
        \ 'title': 'errextract ' . fnamemodify(a:request.file, ':~:.'),
        \ 'context': {'errextract': a:request.file},
        \ 'items': l:entries})
  if a:request.explicit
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

" A followed buffer is read again when it is entered, when the cursor rests and when Vim gets
" the focus back.
function! s:follow_buffer(buffer) abort
  if getbufvar(a:buffer, 'errextract_followed', 0)
    return
  endif
  call setbufvar(a:buffer, 'errextract_followed', 1)
  augroup errextract_follow
    execute 'autocmd! * <buffer=' . a:buffer . '>'
    execute 'autocmd BufEnter,CursorHold <buffer=' . a:buffer . '> call errextract#refresh()'
    autocmd! FocusGained
    autocmd FocusGained * call errextract#refresh()
  augroup END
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

function! s:show_error(message) abort
  echohl ErrorMsg
  echomsg a:message
  echohl None
endfunction

let &cpo = s:save_cpo
unlet s:save_cpo
