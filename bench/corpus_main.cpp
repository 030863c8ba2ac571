// Writes the benchmark corpus into a folder: a tree of small text files, a few large ones with
// phrases planted across read-buffer borders, an empty folder, and expected.txt with the counts
// that a correct search must report. The same bytes come out on every run and every machine.
//
//   quillmar_corpus [--quick] [--force] FOLDER
//   quillmar_corpus --many FILES [--force] FOLDER
//
// A corpus already complete at FOLDER (expected.txt of this format and scale) is left as it is.
// With --many it writes only FOLDER/many: FILES tiny files in folders of 1,000, every one of
// them holding the rare phrase, with its counts in FOLDER/many-expected.txt.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "corpus_text.h"

namespace qb = quillmar::bench;
namespace fs = std::filesystem;

namespace {

// Raise when the bytes of the corpus change, so that an old corpus is made anew.
constexpr int k_format_version = 1;
constexpr std::uint64_t k_seed = 0x5155494C4C4D4152ULL;

struct Scale {
  std::string_view name;
  std::size_t groups;            // folders right below the tree's root
  std::size_t subfolders;        // folders inside each group
  std::size_t files_per_folder;  // in groups and subfolders alike
  std::size_t big_files;
  std::size_t big_bytes;
};
// 50 groups of 39 subfolders: 2,000 folders, 20,000 files, about 178 MB; 4 x 256 MiB.
constexpr Scale k_full{"full", 50, 39, 10, 4, std::size_t{256} << 20};
constexpr Scale k_quick{"quick", 5, 39, 10, 4, std::size_t{32} << 20};

constexpr std::size_t k_buffer_border = std::size_t{256} << 10;  // the tool's read buffer
constexpr std::size_t k_chunk_border = 1000;                     // the first design's chunk

struct Counted {
  std::string_view key;
  std::string_view phrase;
};
constexpr Counted k_counted[] = {
    {"rare", qb::k_rare_phrase},
    {"common", qb::k_common_phrase},
    {"rare_replacement", qb::k_rare_replacement},
    {"common_replacement", qb::k_common_replacement},
};
constexpr std::size_t k_counted_size = std::size(k_counted);

// What a set of files holds: per phrase, case-insensitive [0] and case-sensitive [1].
struct Tally {
  std::uint64_t hits[k_counted_size][2] = {};
  std::uint64_t files_with_hits[k_counted_size][2] = {};
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;

  void add(const Tally& other) {
    for (std::size_t i = 0; i < k_counted_size; ++i) {
      for (std::size_t s = 0; s < 2; ++s) {
        hits[i][s] += other.hits[i][s];
        files_with_hits[i][s] += other.files_with_hits[i][s];
      }
    }
    bytes += other.bytes;
    files += other.files;
  }
};

void fold_into(std::string& out, std::string_view text) {
  out.assign(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
}

// Every position where `phrase` begins, by a plain memmem walk: the oracle, independent of the
// search under test.
std::uint64_t count_positions(const std::string& text, std::string_view phrase) {
  std::uint64_t found = 0;
  const char* from = text.data();
  const char* const end = text.data() + text.size();
  for (;;) {
    const void* hit =
        memmem(from, static_cast<std::size_t>(end - from), phrase.data(), phrase.size());
    if (hit == nullptr) return found;
    ++found;
    from = static_cast<const char*>(hit) + 1;
  }
}

void tally_file(Tally& tally, const std::string& text, std::string& folded) {
  fold_into(folded, text);
  std::string folded_phrase;
  for (std::size_t i = 0; i < k_counted_size; ++i) {
    fold_into(folded_phrase, k_counted[i].phrase);
    const std::uint64_t found[2] = {count_positions(folded, folded_phrase),
                                    count_positions(text, k_counted[i].phrase)};
    for (std::size_t s = 0; s < 2; ++s) {
      tally.hits[i][s] += found[s];
      if (found[s] > 0) ++tally.files_with_hits[i][s];
    }
  }
  tally.bytes += text.size();
  ++tally.files;
}

// True when some proper prefix of the phrase equals its suffix, so that it could overlap itself.
bool can_overlap_itself(std::string_view phrase) {
  for (std::size_t k = 1; k < phrase.size(); ++k) {
    if (phrase.substr(0, k) == phrase.substr(phrase.size() - k)) return true;
  }
  return false;
}

// The corpus is only sound when these hold; a change to the phrases or words must keep them.
void check_phrases() {
  std::string folded;
  std::string folded_word;
  for (const Counted& c : k_counted) {
    fold_into(folded, c.phrase);
    if (can_overlap_itself(c.phrase) || can_overlap_itself(folded)) {
      throw std::runtime_error("phrase can overlap itself: " + std::string(c.phrase));
    }
    for (const std::string_view word : qb::k_words) {
      fold_into(folded_word, word);
      if (folded_word.find(folded) != std::string::npos) {
        throw std::runtime_error("a word holds a phrase: " + std::string(word));
      }
    }
  }
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Sizes from 1 KiB to 20 KiB, more small files than large ones (mean about 8.9 KB).
std::size_t tree_file_size(qb::Random& random) {
  const std::size_t u = random.below(19457);
  return 1024 + u * (u + 14690) / (19456 + 14690);
}

// The common phrase across every 1000-byte border, cutting it at each possible place in turn.
void plant_common_across_chunk_borders(std::string& text, std::uint64_t salt, qb::Random& random) {
  const std::size_t length = qb::k_common_phrase.size();
  const std::string upper = qb::case_variant(qb::k_common_phrase, 2);
  for (std::size_t border = k_chunk_border; border < text.size(); border += k_chunk_border) {
    const std::size_t back = 1 + (border / k_chunk_border + salt) % (length - 1);
    qb::plant(text, border - back,
              random.one_in(10) ? std::string_view(upper) : qb::k_common_phrase);
  }
}

std::string rare_spelling(qb::Random& random) {
  return qb::case_variant(qb::k_rare_phrase,
                          random.one_in(4) ? 1 + static_cast<unsigned>(random.below(3)) : 0);
}

void make_tree_file(std::uint64_t index, std::string& text) {
  qb::Random random(k_seed ^ ((index + 1) * 0xD1B54A32D192ED03ULL));
  const std::size_t size = tree_file_size(random);
  const std::size_t rare_length = qb::k_rare_phrase.size();
  const bool with_common = !random.one_in(160);
  text.clear();
  qb::append_text(text, size, random, with_common);
  if (with_common) plant_common_across_chunk_borders(text, index, random);
  if (random.one_in(100)) {
    const std::uint64_t copies = 1 + random.below(3);
    for (std::uint64_t c = 0; c < copies; ++c) {
      std::size_t at = random.below(size - rare_length + 1);
      if (c == 0 && random.one_in(4)) at = 0;
      if (c + 1 == copies && random.one_in(4)) at = size - rare_length;
      qb::plant(text, at, rare_spelling(random));
    }
  } else if (random.one_in(300)) {
    // Only a case-insensitive search finds these files.
    qb::plant(text, random.below(size - rare_length + 1),
              qb::case_variant(qb::k_rare_phrase, 1 + static_cast<unsigned>(random.below(3))));
  }
}

void make_big_file(std::uint64_t index, std::size_t size, std::string& text) {
  qb::Random random(k_seed ^ ((index + 0xB16) * 0x9E3779B97F4A7C15ULL));
  const std::size_t length = qb::k_rare_phrase.size();
  text.clear();
  text.reserve(size + 64);
  qb::append_text(text, size, random, true);
  plant_common_across_chunk_borders(text, index, random);
  // The rare phrase at every 256 KiB border and at every 1,021st 1000-byte border: from ending two
  // bytes before the border to starting two bytes after it, one place after another.
  std::uint64_t k = index;
  const auto plant_near = [&](std::size_t border) {
    const std::size_t at = border - (length + 2) + k % (length + 5);
    qb::plant(
        text, at,
        qb::case_variant(qb::k_rare_phrase, k % 4 == 3 ? 1 + static_cast<unsigned>(k / 4 % 3) : 0));
    ++k;
  };
  for (std::size_t border = k_buffer_border; border < size; border += k_buffer_border) {
    plant_near(border);
  }
  for (std::size_t border = 1021 * k_chunk_border; border < size; border += 1021 * k_chunk_border) {
    plant_near(border);
  }
  for (int i = 0; i < 64; ++i) {
    qb::plant(text, random.below(size - length + 1), rare_spelling(random));
  }
  qb::plant(text, 0, qb::k_rare_phrase);
  qb::plant(text, size - length, qb::k_rare_phrase);
}

// prefix + n in at least two digits.
std::string numbered(std::string_view prefix, std::size_t n) {
  std::string out(prefix);
  if (n < 10) out += '0';
  out += std::to_string(n);
  return out;
}

// Writes the tree in `workers` threads; folder i goes to thread i % workers. Bytes depend only
// on the file's index, not on the thread.
Tally write_tree(const fs::path& root, const Scale& scale, unsigned workers) {
  static constexpr std::string_view k_extensions[] = {".txt", ".md",  ".log",  ".c",
                                                      ".h",   ".csv", ".html", ".json"};
  std::vector<fs::path> folders;
  for (std::size_t g = 0; g < scale.groups; ++g) {
    const fs::path group = root / numbered("g", g);
    folders.push_back(group);
    for (std::size_t s = 0; s < scale.subfolders; ++s) folders.push_back(group / numbered("s", s));
  }
  for (const fs::path& folder : folders) fs::create_directories(folder);

  std::vector<Tally> tallies(workers);
  std::vector<std::exception_ptr> errors(workers);
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      try {
        std::string text;
        std::string folded;
        for (std::size_t f = w; f < folders.size(); f += workers) {
          for (std::size_t j = 0; j < scale.files_per_folder; ++j) {
            const std::uint64_t index = f * scale.files_per_folder + j;
            make_tree_file(index, text);
            tally_file(tallies[w], text, folded);
            write_file(folders[f] / (numbered("file", j) += k_extensions[index % 8]), text);
          }
        }
      } catch (...) {
        errors[w] = std::current_exception();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
  Tally total;
  for (const Tally& t : tallies) total.add(t);
  return total;
}

Tally write_big_files(const fs::path& folder, const Scale& scale, unsigned workers) {
  fs::create_directories(folder);
  std::vector<Tally> tallies(workers);
  std::vector<std::exception_ptr> errors(workers);
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      try {
        std::string text;
        std::string folded;
        for (std::size_t i = w; i < scale.big_files; i += workers) {
          make_big_file(i, scale.big_bytes, text);
          tally_file(tallies[w], text, folded);
          write_file(folder / (numbered("big", i) += ".txt"), text);
        }
      } catch (...) {
        errors[w] = std::current_exception();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
  Tally total;
  for (const Tally& t : tallies) total.add(t);
  return total;
}

std::string header_lines(const Scale& scale) {
  return "version " + std::to_string(k_format_version) + "\nscale " + std::string(scale.name) +
         "\n";
}

void append_tally(std::string& out, std::string_view set, const Tally& t) {
  out += std::string(set) + ".files " + std::to_string(t.files) + "\n";
  out += std::string(set) + ".bytes " + std::to_string(t.bytes) + "\n";
  for (std::size_t i = 0; i < k_counted_size; ++i) {
    for (std::size_t s = 0; s < 2; ++s) {
      const std::string key =
          std::string(set) + "." + std::string(k_counted[i].key) + ".sen" + std::to_string(s);
      out += key + ".hits " + std::to_string(t.hits[i][s]) + "\n";
      out += key + ".files " + std::to_string(t.files_with_hits[i][s]) + "\n";
    }
  }
}

bool corpus_complete(const fs::path& expected, const Scale& scale) {
  std::ifstream in(expected, std::ios::binary);
  if (!in) return false;
  const std::string want = header_lines(scale);
  std::string have(want.size(), '\0');
  in.read(have.data(), static_cast<std::streamsize>(have.size()));
  return in && have == want;
}

constexpr std::size_t k_many_per_folder = 1000;

// A tiny file of the many-hits tree: a line or two of text with the rare phrase once or twice,
// always in this spelling.
void make_many_file(std::uint64_t index, std::string& text) {
  qb::Random random(k_seed ^ ((index + 0x3A7) * 0xA0761D6478BD642FULL));
  text.clear();
  qb::append_text(text, 20 + random.below(80), random, false);
  const std::uint64_t copies = random.one_in(8) ? 2 : 1;
  for (std::uint64_t c = 0; c < copies; ++c) {
    text += c == 0 ? " " : "\n";
    text += qb::k_rare_phrase;
    text += " ";
  }
  text += "\n";
}

std::string many_header(std::uint64_t files) {
  return "version " + std::to_string(k_format_version) + "\nmany " + std::to_string(files) + "\n";
}

int write_many(const fs::path& root, std::uint64_t files, bool force) {
  const fs::path expected = root / "many-expected.txt";
  {
    std::ifstream in(expected, std::ios::binary);
    const std::string want = many_header(files);
    std::string have(want.size(), '\0');
    if (in && in.read(have.data(), static_cast<std::streamsize>(have.size())) && have == want &&
        !force) {
      std::cout << "many-hits tree up to date: " << (root / "many").string() << "\n";
      return 0;
    }
  }
  fs::remove(expected);
  fs::remove_all(root / "many");
  const std::size_t folders = (files + k_many_per_folder - 1) / k_many_per_folder;
  for (std::size_t f = 0; f < folders; ++f)
    fs::create_directories(root / "many" / numbered("m", f));
  const unsigned workers = std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
  std::vector<Tally> tallies(workers);
  std::vector<std::exception_ptr> errors(workers);
  std::vector<std::thread> threads;
  std::cout << "writing " << files << " tiny files to " << (root / "many").string() << "\n"
            << std::flush;
  for (unsigned w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      try {
        std::string text;
        std::string folded;
        for (std::size_t f = w; f < folders; f += workers) {
          const fs::path folder = root / "many" / numbered("m", f);
          for (std::uint64_t i = f * k_many_per_folder;
               i < std::min<std::uint64_t>(files, (f + 1) * k_many_per_folder); ++i) {
            make_many_file(i, text);
            tally_file(tallies[w], text, folded);
            write_file(folder / (numbered("hit", i % k_many_per_folder) += ".txt"), text);
          }
        }
      } catch (...) {
        errors[w] = std::current_exception();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
  Tally total;
  for (const Tally& t : tallies) total.add(t);
  std::string text = many_header(files);
  text += "phrase.rare " + std::string(qb::k_rare_phrase) + "\n";
  append_tally(text, "many", total);
  const fs::path partial = root / "many-expected.txt.partial";
  write_file(partial, text);
  fs::rename(partial, expected);
  std::cout << "many: " << total.files << " files, " << total.bytes << " bytes\n";
  return 0;
}

int run(int argc, char** argv) {
  const Scale* scale = &k_full;
  bool force = false;
  std::uint64_t many = 0;
  fs::path root;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--quick") {
      scale = &k_quick;
    } else if (arg == "--many" && i + 1 < argc) {
      many = std::stoull(argv[++i]);
      if (many == 0) throw std::runtime_error("--many needs a number of files above 0");
    } else if (arg == "--force") {
      force = true;
    } else if (!arg.empty() && arg[0] != '-' && root.empty()) {
      root = arg;
    } else {
      std::cerr << "usage: quillmar_corpus [--quick | --many FILES] [--force] FOLDER\n";
      return 2;
    }
  }
  if (root.empty()) {
    std::cerr << "usage: quillmar_corpus [--quick] [--force] FOLDER\n";
    return 2;
  }
  check_phrases();
  if (many > 0) return write_many(root, many, force);
  const fs::path expected = root / "expected.txt";
  if (!force && corpus_complete(expected, *scale)) {
    std::cout << "corpus up to date: " << root.string() << "\n";
    return 0;
  }
  // Only the corpus's own entries are removed, never the folder itself.
  fs::remove(expected);
  for (const char* part : {"tree", "big", "empty", "work"}) fs::remove_all(root / part);
  fs::create_directories(root / "empty");

  // Each big-file worker holds two copies of a file in memory, so at most two of those run.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::cout << "writing the " << scale->name << " corpus to " << root.string() << "\n"
            << std::flush;
  const Tally tree = write_tree(root / "tree", *scale, std::min(4u, cores));
  const Tally big = write_big_files(root / "big", *scale, std::min(2u, cores));

  std::string text =
      "# Expected counts of the QUILLMAR benchmark corpus (written by quillmar_corpus).\n"
      "# hits: every position where the phrase begins; files: files holding it at\n"
      "# least once. sen1 is case-sensitive, sen0 folds a-z to A-Z.\n";
  text = header_lines(*scale) + text;
  text += "folders " + std::to_string(scale->groups * (scale->subfolders + 1)) + "\n";
  for (const Counted& c : k_counted)
    text += "phrase." + std::string(c.key) + " " + std::string(c.phrase) + "\n";
  append_tally(text, "tree", tree);
  append_tally(text, "big", big);
  const fs::path partial = root / "expected.txt.partial";
  write_file(partial, text);
  fs::rename(partial, expected);
  std::cout << "tree: " << tree.files << " files, " << tree.bytes << " bytes; big: " << big.files
            << " files, " << big.bytes << " bytes; counts in " << expected.string() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "quillmar_corpus: " << e.what() << "\n";
    return 1;
  }
}
