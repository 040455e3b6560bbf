// lock_holder FILE: takes a write lock on FILE (made if missing) as errextract-record does, says
// "held" on standard output, and keeps it until it is killed: another recorder, or another user,
// holding a log's directory.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fputs("usage: lock_holder FILE\n", stderr);
    return 2;
  }
  const int file = ::open(argv[1], O_RDWR | O_CREAT, 0600);
  struct flock request {};
  request.l_type = F_WRLCK;
  request.l_whence = SEEK_SET;
  if (file < 0 || ::fcntl(file, F_SETLKW, &request) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::puts("held");
  std::fflush(stdout);
  for (;;) {
    ::pause();
  }
}
