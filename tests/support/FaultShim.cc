// A preload library for tests: it makes one system call of a program fail
// or kills the program right before it, chosen by the environment:
//   QARV_FAULT_CALL    rename, linkat, unlink or mkdir
//   QARV_FAULT_PATH    a text the call's target path must contain
//   QARV_FAULT_NTH     which matching call (1 when not set)
//   QARV_FAULT_ACTION  "kill" (SIGKILL) or an error number (EIO when not set)
// Every other call goes to the system unchanged.
#include <dlfcn.h>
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
  return __atomic_add_fetch(&seen, 1, __ATOMIC_SEQ_CST) == (nth != nullptr ? atoi(nth) : 1);
}

int act() {
  const char* action = getenv("QARV_FAULT_ACTION");
  if (action != nullptr && strcmp(action, "kill") == 0) raise(SIGKILL);
  errno = action != nullptr ? atoi(action) : EIO;
  return -1;
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) {
  int (*real)(const char*, const char*) = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
  if (chosen("rename", to)) return act();
  return real(from, to);
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
  int (*real)(int, const char*, int, const char*, int) =
      reinterpret_cast<int (*)(int, const char*, int, const char*, int)>(
      dlsym(RTLD_NEXT, "linkat"));
  if (chosen("linkat", to)) return act();
  return real(fromFolder, from, toFolder, to, flags);
}

int unlink(const char* path) {
  int (*real)(const char*) = reinterpret_cast<int (*)(const char*)>(dlsym(RTLD_NEXT, "unlink"));
  if (chosen("unlink", path)) return act();
  return real(path);
}

int mkdir(const char* path, mode_t mode) {
  int (*real)(const char*, mode_t) = reinterpret_cast<int (*)(const char*, mode_t)>(dlsym(RTLD_NEXT, "mkdir"));
  if (chosen("mkdir", path)) return act();
  return real(path, mode);
}

}  // extern "C"
