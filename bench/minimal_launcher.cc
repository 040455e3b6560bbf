// minimal_launcher COMMAND [ARGUMENT...]
//
// The least a compiler launcher that keeps the compiler's output can do: spawn the command
// with its two output streams on pipes, pass both on as they come, and wait for it. Linked
// statically, it is the floor that bench/record_run holds errextract-record to.
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

extern char** environ;

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::fputs("usage: minimal_launcher COMMAND [ARGUMENT...]\n", stderr);
    return 2;
  }
  int pipes[2][2];
  if (pipe(pipes[0]) != 0 || pipe(pipes[1]) != 0) {
    return 126;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int stream = 0; stream < 2; ++stream) {
    posix_spawn_file_actions_adddup2(&actions, pipes[stream][1], stream + 1);
    posix_spawn_file_actions_addclose(&actions, pipes[stream][0]);
    posix_spawn_file_actions_addclose(&actions, pipes[stream][1]);
  }
  pid_t child;
  if (posix_spawnp(&child, argv[1], &actions, nullptr, argv + 1, environ) != 0) {
    return 127;
  }
  close(pipes[0][1]);
  close(pipes[1][1]);
  pollfd polled[2] = {{pipes[0][0], POLLIN, 0}, {pipes[1][0], POLLIN, 0}};
  int open_streams = 2;
  while (open_streams > 0) {
    if (poll(polled, 2, -1) < 0) {
      continue;
    }
    for (int stream = 0; stream < 2; ++stream) {
      if (polled[stream].revents == 0) {
        continue;
      }
      char buffer[65536];
      const ssize_t count = read(polled[stream].fd, buffer, sizeof buffer);
      if (count <= 0) {
        polled[stream].fd = -1;
        --open_streams;
      } else if (write(stream + 1, buffer, static_cast<size_t>(count)) < 0) {
        return 1;
      }
    }
  }
  int status;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
