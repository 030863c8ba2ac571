// quillmar_parallel_read: lists a folder tree and reads every regular file to its end with N
// operations in flight, matching nothing. No search can take less time than the storage needs
// to hand over the same bytes, so this is the reference the benchmark holds searches against on
// a cold disk and on a slow file system.
//
//   quillmar_parallel_read [-j N] FOLDER
//
// Folders and files share one queue, folders first, so that listing runs ahead of reading and
// N threads each keep one operation waiting. Links are not followed. Prints "FILES BYTES" read;
// exits 1 when an entry could not be listed or read.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Work {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<std::string> folders;
  std::deque<std::string> files;
  std::size_t busy = 0;  // threads holding an item that may add more
  std::atomic<std::uint64_t> files_read{0};
  std::atomic<std::uint64_t> bytes_read{0};
  std::atomic<bool> failed{false};
};

void read_file(Work& work, const std::string& path, std::vector<char>& buffer) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    std::perror(path.c_str());
    work.failed = true;
    return;
  }
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      std::perror(path.c_str());
      work.failed = true;
      break;
    }
    total += static_cast<std::uint64_t>(n);
  }
  close(fd);
  work.files_read += 1;
  work.bytes_read += total;
}

void list_folder(Work& work, const std::string& path, std::vector<std::string>& folders,
                 std::vector<std::string>& files) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) {
    std::perror(path.c_str());
    work.failed = true;
    return;
  }
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    std::string child = path + "/" + entry->d_name;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (lstat(child.c_str(), &st) != 0) {
        std::perror(child.c_str());
        work.failed = true;
        continue;
      }
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      folders.push_back(std::move(child));
    } else if (type == DT_REG) {
      files.push_back(std::move(child));
    }
  }
  closedir(dir);
}

void serve(Work& work) {
  std::vector<char> buffer(std::size_t{256} << 10);
  std::vector<std::string> folders;
  std::vector<std::string> files;
  for (;;) {
    std::string item;
    bool is_folder = false;
    {
      std::unique_lock<std::mutex> hold(work.lock);
      work.ready.wait(
          hold, [&] { return !work.folders.empty() || !work.files.empty() || work.busy == 0; });
      if (!work.folders.empty()) {
        item = std::move(work.folders.front());
        work.folders.pop_front();
        is_folder = true;
        ++work.busy;
      } else if (!work.files.empty()) {
        item = std::move(work.files.front());
        work.files.pop_front();
      } else {
        return;  // nothing queued and no folder left to list: done
      }
    }
    if (!is_folder) {
      read_file(work, item, buffer);
      continue;
    }
    folders.clear();
    files.clear();
    list_folder(work, item, folders, files);
    {
      std::lock_guard<std::mutex> hold(work.lock);
      for (std::string& f : folders) work.folders.push_back(std::move(f));
      for (std::string& f : files) work.files.push_back(std::move(f));
      --work.busy;
    }
    work.ready.notify_all();
  }
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = 64;
  int i = 1;
  if (i + 1 < argc && std::strcmp(argv[i], "-j") == 0) {
    threads = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    i += 2;
  }
  if (i + 1 != argc || threads == 0) {
    std::cerr << "usage: quillmar_parallel_read [-j N] FOLDER\n";
    return 2;
  }
  Work work;
  work.folders.emplace_back(argv[i]);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back([&work] { serve(work); });
  for (std::thread& t : pool) t.join();
  std::cout << work.files_read.load() << " " << work.bytes_read.load() << "\n";
  return work.failed ? 1 : 0;
}
