#!/usr/bin/env bash
# A compiler for the recorder's tests: each argument that is a file holds what to do, a line
# each: "out TEXT" and "err TEXT" print TEXT to standard output or error, "sleep S" waits,
# "exit N" exits with N, "kill SIGNAL" ends the compiler by that signal, "ignored" prints the
# signals it was started with ignored, "terminals" prints which of its output streams are
# terminals, "lines N TEXT" prints TEXT on N lines, "behind S FILE" leaves a process behind that
# holds both streams for S seconds and then makes FILE, "chatter N TEXT" leaves one behind that
# prints TEXT every hundredth of a second, N times, "trapint TEXT" makes SIGINT print TEXT and
# exit 0.
for argument in "$@"; do
  [[ -f $argument ]] || continue
  while IFS= read -r line; do
    case $line in
      out\ *) printf '%s\n' "${line#out }" ;;
      err\ *) printf '%s\n' "${line#err }" >&2 ;;
      sleep\ *) sleep "${line#sleep }" ;;
      exit\ *) exit "${line#exit }" ;;
      kill\ *) kill -s "${line#kill }" $$ ;;
      ignored) trap -p ;;
      lines\ *)
        read -r count text <<<"${line#lines }"
        yes "$text" | head -n "$count"
        ;;
      terminals)
        streams=(pipe pipe)
        [[ -t 1 ]] && streams[0]=terminal
        [[ -t 2 ]] && streams[1]=terminal
        echo "output ${streams[0]}, errors ${streams[1]}"
        ;;
      trapint\ *)
        text=${line#trapint }
        trap 'printf "%s\n" "$text"; exit 0' INT
        ;;
      chatter\ *)
        read -r count text <<<"${line#chatter }"
        (for ((i = 0; i < count; i++)); do
          printf '%s\n' "$text"
          sleep 0.01
        done) &
        ;;
      behind\ *)
        read -r seconds file <<<"${line#behind }"
        (sleep "$seconds" && touch "$file") &
        ;;
    esac
  done <"$argument"
done
exit 0
