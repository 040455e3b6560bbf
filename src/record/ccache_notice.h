// Whether errextract-record was put after ccache, and the notice that says how to put it first.
#ifndef ERREXTRACT_RECORD_CCACHE_NOTICE_H_
#define ERREXTRACT_RECORD_CCACHE_NOTICE_H_

#include <filesystem>

namespace errextract {

/// Says on the terminal, once per build, how to put the recorder first, when ccache runs it as
/// its compiler, `command` being what the recorder runs: ccache's cache hits then skip the
/// recorder and record nothing. Run by ccache means the parent process's executable is named
/// ccache, or the environment holds what ccache sets for the compiler it runs: UNCACHED_ERR_FD
/// where ccache waits for it, CCACHE_DISABLE where it has given the compile up and become it
/// (a CCACHE_DISABLE of the user's own, with ccache after the recorder, is told from it by
/// `command`, which is then ccache). The line goes to the descriptor UNCACHED_ERR_FD names,
/// which reaches the terminal as it is written, else to standard error. Once per build means
/// once per process that runs the build (the nearest ancestor that is neither ccache nor a
/// shell: ninja, make), as a marker, `errextract/ccache-notice` under $XDG_STATE_HOME (or
/// ~/.local/state), remembers; recorders that start at the same moment may each say it.
/// Nothing on other hosts than Linux.
void tell_ccache_order(const std::filesystem::path& command);

}  // namespace errextract

#endif  // ERREXTRACT_RECORD_CCACHE_NOTICE_H_
