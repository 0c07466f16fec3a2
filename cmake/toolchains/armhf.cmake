# The controller's target: 32-bit little-endian ARM Linux (hard float), with
# Debian's cross compilers. Programs built here run under qemu-arm with the
# armhf sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

set(TBX_ARMHF_SYSROOT /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH ${TBX_ARMHF_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L ${TBX_ARMHF_SYSROOT})

# The controller's own layout: the library belongs in /usr/lib, the one path
# the shared access table's key is made from (ftok on
# /usr/lib/libtamblirox.so.1), not in Debian's multiarch
# /usr/lib/arm-linux-gnueabihf. Install below a DESTDIR to stage it.
set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Installation prefix on the controller")
set(CMAKE_INSTALL_LIBDIR lib CACHE PATH "Library directory on the controller, below the prefix")
