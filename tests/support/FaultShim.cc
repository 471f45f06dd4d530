// A preload library for tests: it makes one system call of a program fail
// or kills the program right before it (or right after it), chosen by the
// environment:
//   QARV_FAULT_CALL    rename, linkat, unlink, mkdir or open (a creating
//                      open, O_CREAT)
//   QARV_FAULT_PATH    a text the call's target path must contain
//   QARV_FAULT_NTH     which matching call (1 when not set; 0: every one)
//   QARV_FAULT_ACTION  "kill" (SIGKILL before the call), "killafter"
//                      (SIGKILL once the call has succeeded) or an error
//                      number (EIO when not set)
//   QARV_FAULT_NO_TMPFILE  when set, every open of an unnamed file
//                      (O_TMPFILE) fails with EOPNOTSUPP, as on a file
//                      system without them
// Every other call goes to the system unchanged.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

int chosen(const char* call, const char* path) {
  static int seen = 0;  // the programs place their files from one thread
  const char* want = getenv("QARV_FAULT_CALL");
  const char* part = getenv("QARV_FAULT_PATH");
  if (want == nullptr || strcmp(want, call) != 0 || part == nullptr || path == nullptr ||
      strstr(path, part) == nullptr)
    return 0;
  const char* nth = getenv("QARV_FAULT_NTH");
  const int which = nth != nullptr ? atoi(nth) : 1;
  const int count = __atomic_add_fetch(&seen, 1, __ATOMIC_SEQ_CST);
  return which == 0 || count == which;
}

bool killAfter() {
  const char* action = getenv("QARV_FAULT_ACTION");
  return action != nullptr && strcmp(action, "killafter") == 0;
}

// The fault before the call: -1 with errno set (the call then fails), or 0
// when the call goes ahead (the kill comes after it).
int act() {
  if (killAfter()) return 0;
  const char* action = getenv("QARV_FAULT_ACTION");
  if (action != nullptr && strcmp(action, "kill") == 0) raise(SIGKILL);
  errno = action != nullptr ? atoi(action) : EIO;
  return -1;
}

// The call's result, and the kill after a call that succeeded.
int after(bool hit, int result) {
  if (hit && result >= 0 && killAfter()) raise(SIGKILL);
  return result;
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) {
  int (*real)(const char*, const char*) = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
  const bool hit = chosen("rename", to);
  if (hit && act() != 0) return -1;
  return after(hit, real(from, to));
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
  int (*real)(int, const char*, int, const char*, int) =
      reinterpret_cast<int (*)(int, const char*, int, const char*, int)>(
      dlsym(RTLD_NEXT, "linkat"));
  const bool hit = chosen("linkat", to);
  if (hit && act() != 0) return -1;
  return after(hit, real(fromFolder, from, toFolder, to, flags));
}

int unlink(const char* path) {
  int (*real)(const char*) = reinterpret_cast<int (*)(const char*)>(dlsym(RTLD_NEXT, "unlink"));
  const bool hit = chosen("unlink", path);
  if (hit && act() != 0) return -1;
  return after(hit, real(path));
}

int mkdir(const char* path, mode_t mode) {
  int (*real)(const char*, mode_t) = reinterpret_cast<int (*)(const char*, mode_t)>(dlsym(RTLD_NEXT, "mkdir"));
  const bool hit = chosen("mkdir", path);
  if (hit && act() != 0) return -1;
  return after(hit, real(path, mode));
}

static int openWith(const char* symbol, const char* path, int flags, mode_t mode) {
  int (*real)(const char*, int, ...) =
      reinterpret_cast<int (*)(const char*, int, ...)>(dlsym(RTLD_NEXT, symbol));
  if ((flags & O_TMPFILE) == O_TMPFILE && getenv("QARV_FAULT_NO_TMPFILE") != nullptr) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const bool hit = (flags & O_CREAT) != 0 && chosen("open", path);
  if (hit && act() != 0) return -1;
  return after(hit, real(path, flags, mode));
}

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list list;
    va_start(list, flags);
    mode = static_cast<mode_t>(va_arg(list, int));
    va_end(list);
  }
  return openWith("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list list;
    va_start(list, flags);
    mode = static_cast<mode_t>(va_arg(list, int));
    va_end(list);
  }
  return openWith("open64", path, flags, mode);
}

}  // extern "C"
