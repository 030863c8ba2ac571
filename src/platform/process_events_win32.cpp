#include <windows.h>

#include <array>
#include <atomic>
#include <csignal>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/console_key_records.h"
#include "platform/process_events.h"
#include "platform/win32_support.h"

namespace quillmar::platform {

namespace {

// How long the handler of a closing console window holds the process for the run to stop
// between files: the system ends the process itself about five seconds after the window is
// closed, so this stays below that.
constexpr DWORD k_close_grace_ms = 4000;

// Console records looked at in one go; the rest wait for the next look.
constexpr DWORD k_records_per_look = 64;

// The events the console's control handler sets. The system runs the handler on a thread of
// its own, which may still be inside it while the process ends, so they are created once and
// never closed; each ProcessEvents resets them.
struct StopEvents {
  HANDLE stop = nullptr;          // a stop arrived (auto-reset: each wait reports it once)
  HANDLE run_finished = nullptr;  // the run is over (manual-reset: it stays over)
  HANDLE released = nullptr;      // the ProcessEvents is gone, nothing waits for a stop any more
};

StopEvents g_events;
std::once_flag g_events_created;
std::atomic<int> g_stop{0};  // the last stop, as the C signal nearest to it

void create_events() {
  g_events.stop = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  g_events.run_finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_events.released = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

// Stops the run between files on Ctrl-C, Ctrl-Break, a closed console window, a logoff or a
// shutdown. Returning TRUE keeps the process alive to stop in order; on a close, logoff or
// shutdown the system ends it once this returns, so the handler waits (briefly) until the run
// has stopped between files or nothing is waiting for a stop.
BOOL WINAPI on_console_control(DWORD type) {
  int stop = 0;
  bool closing = false;
  switch (type) {
    case CTRL_C_EVENT:
      stop = SIGINT;
      break;
    case CTRL_BREAK_EVENT:
      stop = SIGBREAK;
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      stop = SIGTERM;
      closing = true;
      break;
    default:
      return FALSE;  // not a stop: the next handler (the system's) decides
  }
  g_stop.store(stop);
  (void)::SetEvent(g_events.stop);
  if (closing) {
    const std::array<HANDLE, 2> over{g_events.run_finished, g_events.released};
    (void)::WaitForMultipleObjects(static_cast<DWORD>(over.size()), over.data(), FALSE,
                                   k_close_grace_ms);
  }
  return TRUE;
}

bool is_console_input(HANDLE input) {
  DWORD mode = 0;
  return input != nullptr && input != INVALID_HANDLE_VALUE && ::GetConsoleMode(input, &mode) != 0;
}

// The bytes of standard input when it is not a console (a pipe, a file, NUL), one at a time on
// request. Pipes cannot be waited for together with events, so a thread of its own reads each
// byte asked for; it may stay blocked in a read while the process ends, so it shares this
// record and no one joins it.
struct ByteReader {
  HANDLE input = nullptr;
  HANDLE wanted = nullptr;  // the main thread asks for one byte (auto-reset)
  HANDLE ready = nullptr;   // the byte asked for, or the end of input, is in `byte`
  std::atomic<int> byte{-1};

  ~ByteReader() {
    if (wanted != nullptr) (void)::CloseHandle(wanted);
    if (ready != nullptr) (void)::CloseHandle(ready);
  }

  // One byte, or -1 at the end of input or on a read error.
  [[nodiscard]] int read_one() const {
    unsigned char c = 0;
    DWORD read = 0;
    if (::ReadFile(input, &c, 1, &read, nullptr) == 0) return -1;  // a broken pipe ends input
    // An empty read is the end of a file. On a pipe it can also be a writer's empty write, but
    // a pipe whose writer is gone reads empty for ever on some systems (Wine), and waiting on
    // would then spin: it ends input too.
    return read == 1 ? c : -1;
  }

  static void serve(const std::shared_ptr<ByteReader>& self) {
    for (;;) {
      if (::WaitForSingleObject(self->wanted, INFINITE) != WAIT_OBJECT_0) return;
      self->byte.store(self->read_one());
      (void)::SetEvent(self->ready);
    }
  }
};

}  // namespace

struct ProcessEvents::State {
  HANDLE input = nullptr;
  bool console_changed = false;
  DWORD saved_console_mode = 0;
  std::shared_ptr<ByteReader> reader;  // started at the first byte asked for
  bool reader_failed = false;
  bool byte_pending = false;  // a byte was asked for and not yet taken
  bool input_ended = false;

  // The event that tells that the byte asked for is there, asking for it first when needed;
  // nullptr when standard input cannot be read.
  HANDLE byte_ready();
  // The key at the start of the console's input: the key, -1 when the records held none, or
  // -2 when the console cannot be read.
  [[nodiscard]] int take_console_key() const;
};

HANDLE ProcessEvents::State::byte_ready() {
  if (input_ended || reader_failed) return nullptr;
  if (!reader) {
    auto made = std::make_shared<ByteReader>();
    made->input = input;
    made->wanted = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    made->ready = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (made->wanted == nullptr || made->ready == nullptr) {
      reader_failed = true;  // nothing can be read: taken as the end of input
      return nullptr;
    }
    try {
      std::thread(ByteReader::serve, made).detach();
    } catch (const std::system_error&) {
      reader_failed = true;  // no thread to read with: taken as the end of input
      return nullptr;
    }
    reader = std::move(made);
  }
  if (!byte_pending) {
    (void)::ResetEvent(reader->ready);
    (void)::SetEvent(reader->wanted);
    byte_pending = true;
  }
  return reader->ready;
}

int ProcessEvents::State::take_console_key() const {
  std::array<INPUT_RECORD, k_records_per_look> records{};
  DWORD count = 0;
  if (::PeekConsoleInputW(input, records.data(), k_records_per_look, &count) == 0) return -2;
  std::array<ConsoleInputRecord, k_records_per_look> reduced{};
  for (DWORD i = 0; i < count; ++i) {
    const INPUT_RECORD& record = records[i];
    if (record.EventType != KEY_EVENT) continue;
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    reduced[i] = {true, key.bKeyDown != FALSE, key.wVirtualKeyCode,
                  static_cast<char16_t>(key.uChar.UnicodeChar)};
  }
  const ConsoleKeyPress press = first_key_press(std::span(reduced.data(), count));
  // Only the records of this key (and the ones passed over before it) are taken; keys typed
  // after it stay for later, as on a terminal.
  DWORD taken = 0;
  if (press.records_used > 0 &&
      ::ReadConsoleInputW(input, records.data(), static_cast<DWORD>(press.records_used), &taken) ==
          0) {
    return -2;
  }
  return press.key;
}

ProcessEvents::ProcessEvents() : m_state(std::make_unique<State>()) {
  std::call_once(g_events_created, create_events);
  if (g_events.stop == nullptr || g_events.run_finished == nullptr ||
      g_events.released == nullptr) {
    // Without them the end of the run could never be noticed: fail at once, with the reason.
    throw std::system_error(ENOMEM, std::generic_category(), "cannot watch for stops and keys");
  }
  (void)::ResetEvent(g_events.stop);
  (void)::ResetEvent(g_events.run_finished);
  (void)::ResetEvent(g_events.released);
  g_stop.store(0);
  // A drive without its disk, or a network drive gone, then fails an open with an error rather
  // than with a dialog box that holds the run until someone answers it.
  (void)::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // A Ctrl-C that the starting program set to be ignored stays ignored, as an ignored SIGINT
  // does on Linux.
  if (::SetConsoleCtrlHandler(on_console_control, TRUE) == 0) {
    throw std::system_error(win32::errno_from_win32(::GetLastError()), std::generic_category(),
                            "cannot watch for stops");
  }

  m_state->input = ::GetStdHandle(STD_INPUT_HANDLE);
  m_terminal = is_console_input(m_state->input);
  if (m_terminal && ::GetConsoleMode(m_state->input, &m_state->saved_console_mode) != 0) {
    // Single keys without echo; Ctrl-C stays a stop rather than a key; keys come as keys, not
    // as the escape sequences of a terminal.
    DWORD single_key = m_state->saved_console_mode;
    single_key &=
        ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT);
    single_key |= ENABLE_PROCESSED_INPUT;
    m_state->console_changed = ::SetConsoleMode(m_state->input, single_key) != 0;
  }
}

ProcessEvents::~ProcessEvents() {
  if (m_state->console_changed) (void)::SetConsoleMode(m_state->input, m_state->saved_console_mode);
  // The reader is left where it is, waiting for a request or blocked in a read, and ends with
  // the process. Woken to end now, its thread could still be ending while the process ends,
  // which Wine has been seen not to survive (the process killed after its last line).
  (void)::SetEvent(g_events.released);
  (void)::SetConsoleCtrlHandler(on_console_control, FALSE);
}

void ProcessEvents::signal_run_finished() {
  (void)::SetEvent(g_events.run_finished);  // cannot fail on a valid event
}

WaitOutcome ProcessEvents::wait_for(bool watch_keys, bool watch_run, int timeout_ms, int* key) {
  const ULONGLONG deadline =
      timeout_ms < 0 ? 0 : ::GetTickCount64() + static_cast<ULONGLONG>(timeout_ms);
  for (;;) {
    std::array<HANDLE, 3> handles{};
    DWORD count = 0;
    handles[count++] = g_events.stop;
    const DWORD run_index = count;
    if (watch_run) handles[count++] = g_events.run_finished;
    const DWORD key_index = count;
    // Input already at its end still lets a stop or the end of the run come first.
    bool input_over = false;
    if (watch_keys) {
      if (m_terminal) {
        handles[count++] = m_state->input;
      } else if (const HANDLE ready = m_state->byte_ready(); ready != nullptr) {
        handles[count++] = ready;
      } else {
        input_over = true;
      }
    }

    DWORD wait_ms = INFINITE;
    if (input_over) {
      wait_ms = 0;
    } else if (timeout_ms >= 0) {
      const ULONGLONG now = ::GetTickCount64();
      wait_ms = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    }
    const DWORD result = ::WaitForMultipleObjects(count, handles.data(), FALSE, wait_ms);
    if (result == WAIT_TIMEOUT)
      return input_over ? WaitOutcome::end_of_input : WaitOutcome::timeout;
    if (result < WAIT_OBJECT_0 || result >= WAIT_OBJECT_0 + count) return WaitOutcome::end_of_input;
    const DWORD index = result - WAIT_OBJECT_0;
    if (index == 0) {
      m_signal = g_stop.load();
      return WaitOutcome::stop_signal;
    }
    if (watch_run && index == run_index) return WaitOutcome::run_finished;
    if (watch_keys && index == key_index) {
      if (m_terminal) {
        const int pressed = m_state->take_console_key();
        if (pressed == -2) return WaitOutcome::end_of_input;
        if (pressed < 0) continue;  // only releases, mouse or focus records: wait on
        *key = pressed;
        return WaitOutcome::key;
      }
      m_state->byte_pending = false;
      const int byte = m_state->reader->byte.load();
      if (byte < 0) {
        m_state->input_ended = true;
        return WaitOutcome::end_of_input;
      }
      *key = byte;
      return WaitOutcome::key;
    }
  }
}

void raise_open_file_limit() {
  // Nothing to raise: Windows has no small per-process limit of open handles.
}

std::size_t open_file_limit() {
  // Windows lets a process hold millions of handles; this generous figure only sizes the run's
  // batches and windows, as a raised limit does on Linux.
  return 8192;
}

int stop_exit_status(int /*stop*/) {
  // What cmd.exe and PowerShell see for a program ended by Ctrl-C, whichever stop it was.
  return static_cast<int>(STATUS_CONTROL_C_EXIT);
}

int closed_output_exit_status() {
  // Windows has no SIGPIPE, and so no status that tells a closed output apart: the status of
  // any other failed write.
  return 2;
}

std::string_view stop_status_help() {
  return "\t3221225786 (0xC000013A)  stopped by Ctrl-C, Ctrl-Break, closing the window or a key\n";
}

}  // namespace quillmar::platform
