// A Windows HANDLE as the `Handle` that owns it, and what tells a file opened by a name from one
// reached through a link, for the Windows files alone.
#ifndef ERREXTRACT_PLATFORM_HANDLE_WINDOWS_H_
#define ERREXTRACT_PLATFORM_HANDLE_WINDOWS_H_

#include <windows.h>

#include <cstdint>
#include <filesystem>

#include "platform/handle.h"

namespace errextract::platform {

/// The HANDLE that `handle` holds (INVALID_HANDLE_VALUE when it holds none).
inline HANDLE handle_of(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}
inline HANDLE handle_of(const Handle& handle) {
  return handle_of(handle.get());
}

/// A `Handle` that owns `handle`; one that holds nothing for either of the values by which
/// Windows calls say they made none (null, INVALID_HANDLE_VALUE).
inline Handle owned(HANDLE handle) {
  return Handle(handle == nullptr || handle == INVALID_HANDLE_VALUE
                    ? Handle::none
                    : reinterpret_cast<std::intptr_t>(handle));
}

/// A new event with no name, reset by hand when `manual_reset`, else by the wait it ends; none
/// when it cannot be made.
inline Handle new_event(bool manual_reset) {
  return owned(CreateEventW(nullptr, manual_reset ? TRUE : FALSE, FALSE, nullptr));
}

/// Whether `file`, opened by `path` with FILE_FLAG_OPEN_REPARSE_POINT, is the very entry that
/// `path` names in its directory: not a reparse point, nor what a link leads to that the host
/// followed all the same. Wine opens a Unix symbolic link's target as if it were the file, and
/// every call by the handle (a write, a rename, a delete) goes to the target; but it names the file
/// by its real path, every link resolved. So a file is its own entry only when it is named as
/// its directory is, with the name that the directory lists for `path`. Links in the directory's
/// own path are followed, as a path's are.
bool is_own_entry(HANDLE file, const std::filesystem::path& path);

/// Deletes `file`, opened with DELETE access, by its handle, when its last handle closes: never
/// a file that a link put in its name's place meanwhile leads to. Fails, in the host's words,
/// when it cannot be marked for deletion.
Result<void> delete_by_handle(HANDLE file);

}  // namespace errextract::platform

#endif  // ERREXTRACT_PLATFORM_HANDLE_WINDOWS_H_
