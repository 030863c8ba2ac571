#pragma once

// What the file work tells the run: what became of each file, and what it has to say on the
// way. The run's reporter counts, forms the lines and writes every message; the file work
// writes to no stream itself.

#include <cstdint>
#include <string_view>

namespace quillmar {

// What became of one file once its count was done.
struct FileOutcome {
  enum class Result {
    passed_over,  // no phrase in it, not a file to search, unreadable, or the run stopped
    found,        // it holds the phrase
    rewriting,    // it holds the phrase and went to a rewrite batch, which tells its end
  };
  Result result = Result::passed_over;
  std::uint64_t size = 0;
  std::uint64_t count = 0;
};

// A file's rewrite has ended: with its new content in place, or with its old content kept.
struct RewriteEnd {
  std::uint64_t sequence = 0;  // the file's number in the run's output
  std::string_view path;
  std::uint64_t size = 0;   // the old content's
  std::uint64_t count = 0;  // the coincidences replaced
  bool in_place = false;
};

// Something to say about a file while it is being done.
struct FileNotice {
  enum class Kind {
    unreadable,        // could not be opened or read: the run was not read in full
    not_rewritten,     // a rewrite failed, and the file keeps its old content
    stopped,           // a rewrite abandoned because the run stops; the file keeps its old content
    waiting_for_lock,  // another program holds the file's lock a while
    overlap,           // an occurrence began inside one already replaced, and was left
    out_of_memory,     // the run stops
  };
  Kind kind = Kind::unreadable;
  std::string_view path;
  std::string_view what = {};  // the reason in words, where the kind needs one
  int error = 0;               // the system's error number, where there is one
};

// Where the file work hands what happens: the run's reporter.
class FileReport {
 public:
  virtual void notice(const FileNotice& notice) = 0;
  virtual void rewrite_ended(const RewriteEnd& end) = 0;

 protected:
  FileReport() = default;
  ~FileReport() = default;
  FileReport(const FileReport&) = default;
  FileReport& operator=(const FileReport&) = default;
};

}  // namespace quillmar
