# What the Linux cross builds share; the toolchain file of each target sets
# ERREXTRACT_TARGET_PROCESSOR and includes this. The compiler is Debian's
# g++-PROCESSOR-linux-gnu. Programs and tests are linked statically, so that qemu-user runs
# them without a foreign root, and GoogleTest is built for the target from the sources that
# libgtest-dev ships.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${ERREXTRACT_TARGET_PROCESSOR})
set(CMAKE_CXX_COMPILER ${ERREXTRACT_TARGET_PROCESSOR}-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${ERREXTRACT_TARGET_PROCESSOR}-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${ERREXTRACT_TARGET_PROCESSOR})
