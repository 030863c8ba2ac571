// slowfs: a pass-through FUSE file system that answers every operation a set time late, as a
// network share with that round trip would. It serves requests on many threads, so that the
// delay is paid once per operation, not once per queue of operations: a client that keeps many
// operations in flight is rewarded, one that waits for each in turn is not.
//
//   quillmar_slowfs BACKING MOUNTPOINT [-o delay_us=N] [-o hang=PATTERN] [-o hang_s=N]
//                   [FUSE options, e.g. -f, -o max_threads=N]
//
//   delay_us  microseconds added to every operation (lookup, getattr, open, read, readdir,
//             write, rename, fsync, release, ...; default 1000)
//   hang      a shell pattern (fnmatch) for file names; a read of a matching file sleeps
//             hang_s seconds before it answers, as a share that stopped answering. It ignores
//             the kernel's interrupts, as a hard-mounted share does.
//   hang_s    seconds a hanging read sleeps (default 300)
//
// Unless given, max_threads and max_idle_threads are 512, so hundreds of requests can wait at
// once. Unmount with `fusermount3 -u MOUNTPOINT`.
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <fuse.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Options {
  unsigned long delay_us = 1000;
  char* hang = nullptr;
  unsigned long hang_s = 300;
};

Options g_options;
std::string g_backing;  // the first argument that is no option
int g_root = -1;        // the backing folder, opened before mounting

const fuse_opt k_option_specs[] = {
    {"delay_us=%lu", offsetof(Options, delay_us), 0},
    {"hang=%s", offsetof(Options, hang), 0},
    {"hang_s=%lu", offsetof(Options, hang_s), 0},
    FUSE_OPT_END,
};

void sleep_for_ns(std::uint64_t ns) {
  timespec until{};
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += static_cast<time_t>(ns / 1000000000u);
  until.tv_nsec += static_cast<long>(ns % 1000000000u);
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  // An absolute deadline, so that a signal that cuts the sleep short does not shorten the delay.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

// The round trip every operation pays.
void delay() {
  if (g_options.delay_us > 0) sleep_for_ns(std::uint64_t{g_options.delay_us} * 1000u);
}

// A path from the mount's root, as the library hands it over, relative to the backing folder.
const char* relative(const char* path) {
  while (*path == '/') ++path;
  return *path == '\0' ? "." : path;
}

fuse* g_fuse = nullptr;

// Says which process stopped the file system and how, then lets the loop end as the library's
// own handler would: a mount that goes away under a benchmark should say why.
void on_stop_signal(int sig, siginfo_t* info, void*) {
  char text[96];
  const int n = std::snprintf(text, sizeof text, "quillmar_slowfs: signal %d from process %ld\n",
                              sig, static_cast<long>(info->si_pid));
  if (n > 0) (void)!write(STDERR_FILENO, text, static_cast<size_t>(n));
  if (g_fuse != nullptr) fuse_exit(g_fuse);
}

int result(int rc) {
  return rc < 0 ? -errno : rc;
}

int fd_of(const fuse_file_info* fi) {
  return static_cast<int>(fi->fh);
}

void* slow_init(fuse_conn_info* conn, fuse_config* cfg) {
  // Keep many reads and read-aheads in flight, as the threads can serve them.
  conn->max_background = 512;
  conn->congestion_threshold = 384;
  cfg->use_ino = 1;
  // An unlinked open file goes at once, as on a share, not to a hidden name in its folder.
  cfg->hard_remove = 1;
  // The library has set its handlers by now; these replace them with ones that name the sender.
  g_fuse = fuse_get_context()->fuse;
  struct sigaction action {};
  action.sa_sigaction = on_stop_signal;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  for (const int sig : {SIGHUP, SIGINT, SIGTERM}) sigaction(sig, &action, nullptr);
  return nullptr;
}

int slow_getattr(const char* path, struct stat* st, fuse_file_info* fi) {
  delay();
  if (fi != nullptr) return result(fstat(fd_of(fi), st));
  return result(fstatat(g_root, relative(path), st, AT_SYMLINK_NOFOLLOW));
}

int slow_access(const char* path, int mask) {
  delay();
  return result(faccessat(g_root, relative(path), mask, AT_SYMLINK_NOFOLLOW));
}

int slow_readlink(const char* path, char* buf, size_t size) {
  delay();
  if (size == 0) return -EINVAL;
  const ssize_t n = readlinkat(g_root, relative(path), buf, size - 1);
  if (n < 0) return -errno;
  buf[n] = '\0';
  return 0;
}

struct Folder {
  DIR* dir = nullptr;
  off_t offset = 0;
  dirent* entry = nullptr;  // read but not yet handed over: it did not fit
};

int slow_opendir(const char* path, fuse_file_info* fi) {
  delay();
  const int fd = openat(g_root, relative(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    const int e = errno;
    close(fd);
    return -e;
  }
  auto* folder = new Folder;
  folder->dir = dir;
  fi->fh = reinterpret_cast<std::uintptr_t>(folder);
  return 0;
}

Folder* folder_of(const fuse_file_info* fi) {
  return reinterpret_cast<Folder*>(fi->fh);
}

// Hands over as many entries as fit in one reply; every reply the kernel asks for is one delayed
// operation, as every listing request to a share is.
int slow_readdir(const char*, void* buf, fuse_fill_dir_t filler, off_t offset, fuse_file_info* fi,
                 fuse_readdir_flags) {
  delay();
  Folder* folder = folder_of(fi);
  if (offset != folder->offset) {
    seekdir(folder->dir, offset);
    folder->entry = nullptr;
    folder->offset = offset;
  }
  for (;;) {
    if (folder->entry == nullptr) {
      errno = 0;
      folder->entry = readdir(folder->dir);
      if (folder->entry == nullptr) return errno != 0 ? -errno : 0;
    }
    struct stat st {};
    st.st_ino = folder->entry->d_ino;
    st.st_mode = static_cast<mode_t>(DTTOIF(folder->entry->d_type));
    const off_t next = folder->entry->d_off;
    if (filler(buf, folder->entry->d_name, &st, next, static_cast<fuse_fill_dir_flags>(0)) != 0)
      return 0;
    folder->entry = nullptr;
    folder->offset = next;
  }
}

int slow_releasedir(const char*, fuse_file_info* fi) {
  delay();
  Folder* folder = folder_of(fi);
  closedir(folder->dir);
  delete folder;
  return 0;
}

int slow_fsyncdir(const char*, int datasync, fuse_file_info* fi) {
  delay();
  const int fd = dirfd(folder_of(fi)->dir);
  return result(datasync != 0 ? fdatasync(fd) : fsync(fd));
}

int slow_mknod(const char* path, mode_t mode, dev_t rdev) {
  delay();
  return result(mknodat(g_root, relative(path), mode, rdev));
}

int slow_mkdir(const char* path, mode_t mode) {
  delay();
  return result(mkdirat(g_root, relative(path), mode));
}

int slow_unlink(const char* path) {
  delay();
  return result(unlinkat(g_root, relative(path), 0));
}

int slow_rmdir(const char* path) {
  delay();
  return result(unlinkat(g_root, relative(path), AT_REMOVEDIR));
}

int slow_symlink(const char* target, const char* path) {
  delay();
  return result(symlinkat(target, g_root, relative(path)));
}

int slow_rename(const char* from, const char* to, unsigned int flags) {
  delay();
  return result(renameat2(g_root, relative(from), g_root, relative(to), flags));
}

int slow_link(const char* from, const char* to) {
  delay();
  return result(linkat(g_root, relative(from), g_root, relative(to), 0));
}

int slow_chmod(const char* path, mode_t mode, fuse_file_info* fi) {
  delay();
  if (fi != nullptr) return result(fchmod(fd_of(fi), mode));
  return result(fchmodat(g_root, relative(path), mode, 0));
}

int slow_chown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
  delay();
  if (fi != nullptr) return result(fchown(fd_of(fi), uid, gid));
  return result(fchownat(g_root, relative(path), uid, gid, AT_SYMLINK_NOFOLLOW));
}

int slow_truncate(const char* path, off_t size, fuse_file_info* fi) {
  delay();
  if (fi != nullptr) return result(ftruncate(fd_of(fi), size));
  const int fd = openat(g_root, relative(path), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  const int rc = result(ftruncate(fd, size));
  close(fd);
  return rc;
}

int slow_utimens(const char* path, const timespec tv[2], fuse_file_info* fi) {
  delay();
  if (fi != nullptr) return result(futimens(fd_of(fi), tv));
  return result(utimensat(g_root, relative(path), tv, AT_SYMLINK_NOFOLLOW));
}

int slow_create(const char* path, mode_t mode, fuse_file_info* fi) {
  delay();
  const int fd = openat(g_root, relative(path), fi->flags | O_CLOEXEC, mode);
  if (fd < 0) return -errno;
  fi->fh = static_cast<std::uint64_t>(fd);
  return 0;
}

int slow_open(const char* path, fuse_file_info* fi) {
  delay();
  const int fd = openat(g_root, relative(path), fi->flags | O_CLOEXEC);
  if (fd < 0) return -errno;
  fi->fh = static_cast<std::uint64_t>(fd);
  return 0;
}

bool hangs(const char* path) {
  if (g_options.hang == nullptr) return false;
  const char* name = std::strrchr(path, '/');
  name = name == nullptr ? path : name + 1;
  return fnmatch(g_options.hang, name, 0) == 0;
}

int slow_read(const char* path, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  delay();
  if (path != nullptr && hangs(path)) {
    std::fprintf(stderr, "slowfs: a read of %s hangs for %lu s\n", path, g_options.hang_s);
    sleep_for_ns(std::uint64_t{g_options.hang_s} * 1000000000u);
  }
  const ssize_t n = pread(fd_of(fi), buf, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int slow_write(const char*, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  delay();
  const ssize_t n = pwrite(fd_of(fi), buf, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int slow_statfs(const char* path, struct statvfs* st) {
  delay();
  const int fd = openat(g_root, relative(path), O_RDONLY | O_PATH | O_CLOEXEC);
  if (fd < 0) return -errno;
  const int rc = result(fstatvfs(fd, st));
  close(fd);
  return rc;
}

int slow_flush(const char*, fuse_file_info* fi) {
  delay();
  // Closing a duplicate reports the errors a close of the file would, and keeps it open.
  const int fd = dup(fd_of(fi));
  if (fd < 0) return -errno;
  return result(close(fd));
}

int slow_release(const char*, fuse_file_info* fi) {
  delay();
  close(fd_of(fi));
  return 0;
}

int slow_fsync(const char*, int datasync, fuse_file_info* fi) {
  delay();
  return result(datasync != 0 ? fdatasync(fd_of(fi)) : fsync(fd_of(fi)));
}

// The extended attributes go through a path under /proc/self/fd, since the *at forms of the
// xattr calls do not exist; the backing folder's descriptor makes it independent of the cwd.
std::string backing_path(const char* path) {
  return "/proc/self/fd/" + std::to_string(g_root) + "/" + relative(path);
}

int slow_setxattr(const char* path, const char* name, const char* value, size_t size, int flags) {
  delay();
  return result(lsetxattr(backing_path(path).c_str(), name, value, size, flags));
}

int slow_getxattr(const char* path, const char* name, char* value, size_t size) {
  delay();
  const ssize_t n = lgetxattr(backing_path(path).c_str(), name, value, size);
  return n < 0 ? -errno : static_cast<int>(n);
}

int slow_listxattr(const char* path, char* list, size_t size) {
  delay();
  const ssize_t n = llistxattr(backing_path(path).c_str(), list, size);
  return n < 0 ? -errno : static_cast<int>(n);
}

int slow_removexattr(const char* path, const char* name) {
  delay();
  return result(lremovexattr(backing_path(path).c_str(), name));
}

int slow_fallocate(const char*, int mode, off_t offset, off_t length, fuse_file_info* fi) {
  delay();
  return result(fallocate(fd_of(fi), mode, offset, length));
}

off_t slow_lseek(const char*, off_t offset, int whence, fuse_file_info* fi) {
  delay();
  const off_t at = lseek(fd_of(fi), offset, whence);
  return at < 0 ? -errno : at;
}

fuse_operations operations() {
  fuse_operations ops{};
  ops.init = slow_init;
  ops.getattr = slow_getattr;
  ops.access = slow_access;
  ops.readlink = slow_readlink;
  ops.opendir = slow_opendir;
  ops.readdir = slow_readdir;
  ops.releasedir = slow_releasedir;
  ops.fsyncdir = slow_fsyncdir;
  ops.mknod = slow_mknod;
  ops.mkdir = slow_mkdir;
  ops.unlink = slow_unlink;
  ops.rmdir = slow_rmdir;
  ops.symlink = slow_symlink;
  ops.rename = slow_rename;
  ops.link = slow_link;
  ops.chmod = slow_chmod;
  ops.chown = slow_chown;
  ops.truncate = slow_truncate;
  ops.utimens = slow_utimens;
  ops.create = slow_create;
  ops.open = slow_open;
  ops.read = slow_read;
  ops.write = slow_write;
  ops.statfs = slow_statfs;
  ops.flush = slow_flush;
  ops.release = slow_release;
  ops.fsync = slow_fsync;
  ops.setxattr = slow_setxattr;
  ops.getxattr = slow_getxattr;
  ops.listxattr = slow_listxattr;
  ops.removexattr = slow_removexattr;
  ops.fallocate = slow_fallocate;
  ops.lseek = slow_lseek;
  return ops;
}

// Takes the first argument that is not an option as the backing folder; the rest go to FUSE.
int take_backing(void*, const char* arg, int key, fuse_args*) {
  if (key == FUSE_OPT_KEY_NONOPT && g_backing.empty()) {
    g_backing = arg;
    return 0;
  }
  return 1;
}

bool has_option(const fuse_args& args, const char* name) {
  for (int i = 0; i < args.argc; ++i) {
    if (std::strstr(args.argv[i], name) != nullptr) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  fuse_args args = FUSE_ARGS_INIT(argc, argv);
  if (fuse_opt_parse(&args, &g_options, k_option_specs, take_backing) != 0) return 1;
  if (g_backing.empty()) {
    std::fprintf(stderr,
                 "usage: quillmar_slowfs BACKING MOUNTPOINT [-o delay_us=N] [-o hang=PATTERN] "
                 "[-o hang_s=N] [FUSE options]\n");
    return 2;
  }
  g_root = open(g_backing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (g_root < 0) {
    std::perror(("quillmar_slowfs: " + g_backing).c_str());
    return 1;
  }
  // Threads inherit the slack: a sleep of 200 us should not end 50 us late.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  if (!has_option(args, "max_threads=")) fuse_opt_add_arg(&args, "-omax_threads=512");
  if (!has_option(args, "max_idle_threads=")) fuse_opt_add_arg(&args, "-omax_idle_threads=512");
  const fuse_operations ops = operations();
  const int rc = fuse_main(args.argc, args.argv, &ops, nullptr);
  fuse_opt_free_args(&args);
  return rc;
}
