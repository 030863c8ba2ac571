// A test helper for Windows: drives the console side of the platform layer (command words,
// standard streams, keys and stops) from a real process, for tests/windows/console_check.sh.
// Its first word chooses what it does; it reports on standard output, one line per fact.
//   words                 each word after "words", as [word]
//   spawn_words LINE      starts itself with the raw command line "console_driver words LINE"
//   write                 a fixed text with letters beyond ASCII to standard output, "err" to
//                         standard error; the status is the errno of the output's write
//   flood                 writes lines until a write fails, then "write error N" on standard
//                         error and status 3
//   keys N                "terminal" or "not terminal", then up to N keys as "key K stop S",
//                         ending at the first that is no key
//   wait_stop             "waiting", then waits for a stop; status as the tool's for a stop
//   spawn_missing FILE    starts itself ("probe FILE") with no standard handles at all
//   probe FILE            writes the file type of each standard handle to FILE
//   root                  the root folder, and a name joined to it

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/command_words.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "platform/process_events.h"
#include "platform/win32_support.h"

namespace {

namespace platform = quillmar::platform;

void say(const std::string& line) {
  (void)platform::write_output(line + "\n");
}

// Starts this program again with `arguments` after its name and the given start-up record;
// returns its exit status, or -1 when it could not be started.
int run_self(const std::wstring& arguments, STARTUPINFOW& startup, DWORD flags) {
  std::wstring self(32768, L'\0');
  self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  std::wstring line = L"console_driver " + arguments;
  PROCESS_INFORMATION process{};
  if (::CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                       &startup, &process) == 0) {
    return -1;
  }
  (void)::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  (void)::GetExitCodeProcess(process.hProcess, &status);
  (void)::CloseHandle(process.hThread);
  (void)::CloseHandle(process.hProcess);
  return static_cast<int>(status);
}

int probe(const std::string& file) {
  std::string report;
  for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE handle = ::GetStdHandle(which);
    ::SetLastError(ERROR_SUCCESS);
    const DWORD type = ::GetFileType(handle);
    report += "type " + std::to_string(type) + " error " + std::to_string(::GetLastError()) + "\n";
  }
  const HANDLE out = ::CreateFileW(platform::win32::wide_from_utf8(file).c_str(), GENERIC_WRITE, 0,
                                   nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return 4;
  DWORD written = 0;
  const BOOL ok =
      ::WriteFile(out, report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
  (void)::CloseHandle(out);
  return ok != 0 && written == report.size() ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
  (void)platform::open_missing_standard_streams();
  const std::vector<std::string> words = platform::command_words(argc, argv);
  const std::string mode = words.empty() ? "" : words[0];
  const std::string argument = words.size() > 1 ? words[1] : "";

  if (mode == "words") {
    for (std::size_t i = 1; i < words.size(); ++i) say("[" + words[i] + "]");
    return 0;
  }
  if (mode == "spawn_words") {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    return run_self(L"words " + platform::win32::wide_from_utf8(argument), startup, 0);
  }
  if (mode == "write") {
    // e with acute, a CJK letter, a letter beyond 16 bits, and a lone surrogate (WTF-8).
    const int error =
        platform::write_output("h\xc3\xa9 \xe6\xbc\xa2 \xf0\x9f\x98\x80 \xed\xb0\x80\n");
    platform::write_error("err\n");
    return error;
  }
  if (mode == "flood") {
    const std::string line(100, 'x');
    for (;;) {
      const int error = platform::write_output(line + "\n");
      if (error != 0) {
        platform::write_error("write error " + std::to_string(error) + "\n");
        return 3;
      }
    }
  }
  if (mode == "keys") {
    platform::ProcessEvents events;
    say(events.input_is_terminal() ? "terminal" : "not terminal");
    const int count = argument.empty() ? 1 : std::stoi(argument);
    for (int i = 0; i < count; ++i) {
      const int key = events.read_key();
      say("key " + std::to_string(key) + " stop " + std::to_string(events.stop_signal()));
      if (key < 0) break;
    }
    return 0;
  }
  if (mode == "wait_stop") {
    platform::ProcessEvents events;
    say("waiting");
    const platform::WaitOutcome outcome = events.wait(false);
    say("outcome " + std::to_string(static_cast<int>(outcome)) + " stop " +
        std::to_string(events.stop_signal()));
    return outcome == platform::WaitOutcome::stop_signal
               ? platform::stop_exit_status(events.stop_signal())
               : 0;
  }
  if (mode == "spawn_missing") {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;  // and every one of them missing
    return run_self(L"probe \"" + platform::win32::wide_from_utf8(argument) + L"\"", startup,
                    DETACHED_PROCESS);
  }
  if (mode == "probe") return probe(argument);
  if (mode == "root") {
    say(platform::root_folder());
    say(platform::join_path(platform::root_folder(), "name"));
    return 0;
  }
  platform::write_error("console_driver: unknown mode\n");
  return 2;
}
