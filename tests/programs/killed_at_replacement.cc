// Loaded into the recorder with LD_PRELOAD: the recorder is killed (SIGKILL) as soon as the
// file of a log's replacement exists, whichever call made it, as a build's kill may land at
// any moment: what it leaves must be known to the next holder of the lock.
#include <dlfcn.h>
#include <fcntl.h>

#include <csignal>
#include <cstdarg>
#include <cstring>

namespace {

// Whether `path` names a replacement of a log, by the name's beginning.
bool is_replacement(const char* path) {
  const char* name = std::strrchr(path, '/');
  return std::strncmp(name != nullptr ? name + 1 : path, ".errextract-record.new", 22) == 0;
}

// The result of a call that may have made `path`: when it did, the process ends here.
int killed_once_made(const char* path, int result) {
  if (result >= 0 && is_replacement(path)) {
    std::raise(SIGKILL);
  }
  return result;
}

using Open = int (*)(const char*, int, ...);
using MakeTemporary = int (*)(char*, int);

int open_as(const char* name, const char* path, int flags, std::va_list arguments) {
  const mode_t mode =
      (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
  return killed_once_made(path, reinterpret_cast<Open>(dlsym(RTLD_NEXT, name))(path, flags, mode));
}

int make_temporary_as(const char* name, char* path, int flags) {
  return killed_once_made(path,
                          reinterpret_cast<MakeTemporary>(dlsym(RTLD_NEXT, name))(path, flags));
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  std::va_list arguments;
  va_start(arguments, flags);
  const int result = open_as("open", path, flags, arguments);
  va_end(arguments);
  return result;
}

extern "C" int open64(const char* path, int flags, ...) {
  std::va_list arguments;
  va_start(arguments, flags);
  const int result = open_as("open64", path, flags, arguments);
  va_end(arguments);
  return result;
}

extern "C" int mkostemp(char* path, int flags) {
  return make_temporary_as("mkostemp", path, flags);
}

extern "C" int mkostemp64(char* path, int flags) {
  return make_temporary_as("mkostemp64", path, flags);
}
