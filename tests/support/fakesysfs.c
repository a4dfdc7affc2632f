/* Preloaded into lsusb by the USB descriptor comparison: libusb and libudev accept a sysfs tree only on
 * a file system of sysfs's type, so every statfs answer says sysfs. The tool runs in a mount namespace of
 * its own whose /sys is a fixture directory; nothing else is changed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sys/vfs.h>

#define SYSFS_TYPE 0x62656572

#define SAYS_SYSFS(name, arg_type, buffer_type)                                   \
  int name(arg_type target, buffer_type* buffer) {                                \
    static int (*real)(arg_type, buffer_type*);                                   \
    if (!real) real = (int (*)(arg_type, buffer_type*))dlsym(RTLD_NEXT, #name);   \
    const int result = real ? real(target, buffer) : -1;                          \
    if (result == 0) buffer->f_type = SYSFS_TYPE;                                 \
    return result;                                                                \
  }

SAYS_SYSFS(statfs, const char*, struct statfs)
SAYS_SYSFS(fstatfs, int, struct statfs)
SAYS_SYSFS(statfs64, const char*, struct statfs64)
SAYS_SYSFS(fstatfs64, int, struct statfs64)
