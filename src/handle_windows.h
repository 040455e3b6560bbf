// A Windows HANDLE as the `Handle` that owns it, for the Windows files alone.
#ifndef ERREXTRACT_HANDLE_WINDOWS_H_
#define ERREXTRACT_HANDLE_WINDOWS_H_

#include <windows.h>

#include <cstdint>

#include "handle.h"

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

}  // namespace errextract::platform

#endif  // ERREXTRACT_HANDLE_WINDOWS_H_
