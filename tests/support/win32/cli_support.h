// Helpers for tests that run programs (above all the real tidy-words binary) in a
// fresh temporary directory and then look at the files it left behind: the
// Windows ones, with CreateProcessW and pipes, for a build that runs under Wine
// or on Windows itself. Paths are UTF-8 and use "/", which Windows takes too.
// Helpers report trouble with the test's own setup by throwing, which GoogleTest
// turns into a failure of the test that called them.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli_common.h"
#include "os/failure.h"
#include "os/wide_win32.h"

// Windows' headers define IN and OUT as nothing, and the tests name their two
// files so.
#undef IN
#undef OUT

namespace tidy::test {

[[noreturn]] inline void fail_setup(const std::string& what, DWORD err) {
  throw std::runtime_error(what + ": " + tidy::system_reason(int(err)));
}

// Whether this runs under Wine rather than on Windows itself.
inline bool under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// `path` as the wide functions take it. The build machine's paths that CMake
// gives the tests (TIDY_WORDS_BIN, TIDY_WORDS_SOURCE_DIR) are Unix ones under
// Wine, which maps them to a drive of its own.
inline std::wstring wide_path(const std::string& path) {
  if (path.size() > 1 && path[0] == '/' && path[1] != '/' && under_wine()) {
    using DosName = WCHAR*(CDECL*)(const char*);
    const auto dos_name = reinterpret_cast<DosName>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (dos_name != nullptr) {
      if (WCHAR* name = dos_name(path.c_str())) {
        std::wstring out(name);
        ::HeapFree(::GetProcessHeap(), 0, name);
        return out;
      }
    }
  }
  return tidy::to_wide(path);
}

inline std::string with_slashes(std::wstring_view wide) {
  std::string out = tidy::to_utf8(wide);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// A new empty directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir() {
    wchar_t base[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
    if (n == 0 || n > MAX_PATH) fail_setup("GetTempPathW", ::GetLastError());
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
      char name[64];
      std::snprintf(name, sizeof name, "tidy-words-test.%lu.%u.%lu", ::GetCurrentProcessId(), ++counter,
                    ::GetTickCount());
      const std::wstring path = std::wstring(base, n) + tidy::to_wide(name);
      if (::CreateDirectoryW(path.c_str(), nullptr)) {
        path_ = with_slashes(path);
        return;
      }
      if (::GetLastError() != ERROR_ALREADY_EXISTS) fail_setup("CreateDirectoryW", ::GetLastError());
    }
    fail_setup("CreateDirectoryW", ERROR_ALREADY_EXISTS);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() { remove_tree(path_); }

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

  // Removes `path` and everything below it, never following a link; a test may
  // have left a file read-only.
  static void remove_tree(const std::string& path) {
    const std::wstring wide = wide_path(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if (attributes & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(wide.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      if (!::DeleteFileW(wide.c_str())) ::RemoveDirectoryW(wide.c_str());
      return;
    }
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW((wide + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") remove_tree(path + "/" + tidy::to_utf8(name));
      } while (::FindNextFileW(search, &found));
      ::FindClose(search);
    }
    ::RemoveDirectoryW(wide.c_str());
  }

 private:
  std::string path_;
};

inline void write_file(const std::string& path, std::string_view bytes) {
  const HANDLE file = ::CreateFileW(wide_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail_setup("CreateFileW " + path, ::GetLastError());
  while (!bytes.empty()) {
    DWORD wrote = 0;
    const DWORD chunk = bytes.size() > (1u << 30) ? DWORD(1) << 30 : DWORD(bytes.size());
    if (!::WriteFile(file, bytes.data(), chunk, &wrote, nullptr)) {
      const DWORD err = ::GetLastError();
      ::CloseHandle(file);
      fail_setup("WriteFile " + path, err);
    }
    bytes.remove_prefix(wrote);
  }
  if (!::CloseHandle(file)) fail_setup("CloseHandle " + path, ::GetLastError());
}

// The whole content of `path`, or nothing when it does not exist.
inline std::optional<std::string> read_file(const std::string& path) {
  const HANDLE file = ::CreateFileW(wide_path(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return std::nullopt;
    fail_setup("CreateFileW " + path, err);
  }
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file, buf, sizeof buf, &got, nullptr)) {
      const DWORD err = ::GetLastError();
      ::CloseHandle(file);
      fail_setup("ReadFile " + path, err);
    }
    if (got == 0) break;
    out.append(buf, got);
  }
  ::CloseHandle(file);
  return out;
}

// The names in `dir`, without "." and "..", sorted.
inline std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileW((wide_path(dir) + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) fail_setup("FindFirstFileW " + dir, ::GetLastError());
  do {
    const std::string name = tidy::to_utf8(found.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (::FindNextFileW(search, &found));
  const DWORD err = ::GetLastError();
  ::FindClose(search);
  if (err != ERROR_NO_MORE_FILES) fail_setup("FindNextFileW " + dir, err);
  std::sort(names.begin(), names.end());
  return names;
}

inline void make_dir(const std::string& path) {
  if (!::CreateDirectoryW(wide_path(path).c_str(), nullptr)) fail_setup("CreateDirectoryW " + path, ::GetLastError());
}

// A second name `link` for the file `target`.
inline void make_hard_link(const std::string& target, const std::string& link) {
  if (!::CreateHardLinkW(wide_path(link).c_str(), wide_path(target).c_str(), nullptr)) {
    fail_setup("CreateHardLinkW " + link, ::GetLastError());
  }
}

// Makes `link` a symbolic link to `target`, or says why this system cannot.
inline std::optional<std::string> make_symlink(const std::string& target, const std::string& link) {
  const std::wstring wide_link = wide_path(link);
  std::wstring wide_target = tidy::to_wide(target);
  std::replace(wide_target.begin(), wide_target.end(), L'/', L'\\');
  if (!::CreateSymbolicLinkW(wide_link.c_str(), wide_target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    return "no symbolic link can be made here (on Windows that takes developer mode or the privilege): " +
           tidy::system_reason(int(::GetLastError()));
  }
  const DWORD attributes = ::GetFileAttributesW(wide_link.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // Wine 8 reports success and makes nothing.
    return "CreateSymbolicLinkW reported success but made no symbolic link";
  }
  return std::nullopt;
}

// Whether `link` is still a link. The POSIX helper gives the target, which
// here would take the reparse point's data; that it stays a link is what the
// tests need to know.
inline std::string link_target(const std::string& link) {
  const DWORD attributes = ::GetFileAttributesW(wide_path(link).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? "<a link>"
                                                                                                : "<not a link>";
}

// Which file `path` names, following links: equal for two names of one file.
inline std::string file_id(const std::string& path) {
  const HANDLE file = ::CreateFileW(wide_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail_setup("CreateFileW " + path, ::GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL got = ::GetFileInformationByHandle(file, &info);
  const DWORD err = ::GetLastError();
  ::CloseHandle(file);
  if (!got) fail_setup("GetFileInformationByHandle " + path, err);
  return std::to_string(info.dwVolumeSerialNumber) + ":" +
         std::to_string(std::uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow);
}

inline DWORD attributes_of(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(wide_path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) fail_setup("GetFileAttributesW " + path, ::GetLastError());
  return attributes;
}

inline bool is_directory(const std::string& path) { return (attributes_of(path) & FILE_ATTRIBUTE_DIRECTORY) != 0; }

inline void set_attributes(const std::string& path, DWORD attributes) {
  if (!::SetFileAttributesW(wide_path(path).c_str(), attributes)) {
    fail_setup("SetFileAttributesW " + path, ::GetLastError());
  }
}

struct Command {
  std::string program;  // a path
  std::vector<std::string> args;
  std::string dir = ".";
  // The child's whole environment; nullopt passes this process's on.
  std::optional<std::vector<std::string>> env;
};

// `arg` quoted for a command line as the C runtime splits one: in quotes when
// it holds a space, a tab or a quote, each quote escaped, and the backslashes
// before a quote or the closing quote doubled.
inline std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');
  return out + L"\"";
}

// Reads `pipe` to its end into `out`.
inline void drain(HANDLE pipe, std::string& out) {
  char buf[4096];
  DWORD got = 0;
  while (::ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
}

// Runs `command` with standard input empty, capturing standard output and error.
inline Result run_command(const Command& command) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out_read, out_write, err_read, err_write;
  if (!::CreatePipe(&out_read, &out_write, &inherit, 0) || !::CreatePipe(&err_read, &err_write, &inherit, 0)) {
    fail_setup("CreatePipe", ::GetLastError());
  }
  // Only the child's ends are inherited.
  ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  const HANDLE in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                  0, nullptr);
  if (in == INVALID_HANDLE_VALUE) fail_setup("CreateFileW NUL", ::GetLastError());

  std::wstring line = quoted(wide_path(command.program));
  for (const auto& a : command.args) line += L" " + quoted(tidy::to_wide(a));
  std::wstring block;
  if (command.env) {
    for (const auto& e : *command.env) block += tidy::to_wide(e) + L'\0';
    block += L'\0';
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process{};
  const std::wstring dir = wide_path(command.dir);
  const BOOL started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                        command.env ? block.data() : nullptr, dir.c_str(), &startup, &process);
  const DWORD start_err = ::GetLastError();
  ::CloseHandle(in);
  ::CloseHandle(out_write);
  ::CloseHandle(err_write);
  Result run;
  if (started) {
    std::thread errors([&] { drain(err_read, run.err); });
    drain(out_read, run.out);
    errors.join();
  }
  ::CloseHandle(out_read);
  ::CloseHandle(err_read);
  if (!started) fail_setup("CreateProcessW " + command.program, start_err);
  ::CloseHandle(process.hThread);
  DWORD code = 0;
  if (::WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
      !::GetExitCodeProcess(process.hProcess, &code)) {
    const DWORD err = ::GetLastError();
    ::CloseHandle(process.hProcess);
    fail_setup("waiting for " + command.program, err);
  }
  ::CloseHandle(process.hProcess);
  run.status = int(code);
  return run;
}

// The environment for the binary: this process's, with `env` added. Under Wine
// the ANSI code page and the messages' language come from the locale that the
// test program itself was started in (CTest gives each its own), not from
// these.
inline std::vector<std::string> binary_env(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  if (wchar_t* strings = ::GetEnvironmentStringsW()) {
    for (const wchar_t* p = strings; *p != L'\0'; p += std::wcslen(p) + 1) out.push_back(tidy::to_utf8(p));
    ::FreeEnvironmentStringsW(strings);
  }
  out.insert(out.end(), env.begin(), env.end());
  return out;
}

// `utf8` in the ANSI code page, as the binary writes a message to a pipe.
inline std::string in_ansi_code_page(const std::string& utf8) {
  const std::wstring wide = tidy::to_wide(utf8);
  const int n = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(std::size_t(n > 0 ? n : 0), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, wide.data(), int(wide.size()), bytes.data(), n, nullptr, nullptr);
  return bytes;
}

// The process's ANSI code page must be `code_page`; the message says how to
// have it.
inline void require_code_page(UINT code_page, const char* locale) {
  if (::GetACP() != code_page) {
    throw std::runtime_error("these cases need ANSI code page " + std::to_string(code_page) + ", and this process has " +
                             std::to_string(::GetACP()) + ": under Wine, start it with LC_ALL=" + locale +
                             " (CTest does)");
  }
}

// What the golden rows expect of this system: the environment in which the
// binary reads and writes UTF-8, how its messages name UTF-8, and the codes of
// the system's errors that the rows make happen.
inline std::vector<std::string> utf8_env() {
  require_code_page(CP_UTF8, "hi_IN.UTF-8");
  return {};
}
inline const std::string UTF8_TITLE = "code page 65001";
// An environment for tests whose text is ASCII, which every ANSI code page
// reads and writes alike: whatever the test program was started in.
inline std::vector<std::string> ascii_env() { return {}; }
// A message of the binary's as it reaches the test: in the ANSI code page.
inline std::string as_printed(const std::string& utf8) { return in_ansi_code_page(utf8); }
// As long as a file name may be (a component of an NTFS path).
inline constexpr std::size_t LONGEST_NAME_LENGTH = 255;
inline constexpr bool ON_WINDOWS = true;
// The name a Codec takes for UTF-8 here.
inline const std::string UTF8_CODESET = "65001";
inline constexpr int ERR_NO_SUCH_FILE = ERROR_FILE_NOT_FOUND;
inline constexpr int ERR_IS_A_DIRECTORY = 336;  // ERROR_DIRECTORY_NOT_SUPPORTED
// Codes that refuse a new file or a rename for a reason the replacement rule
// names, which send an old output in place.
inline constexpr int ERR_ACCESS_DENIED = ERROR_ACCESS_DENIED;
inline constexpr int ERR_DISK_FULL = ERROR_DISK_FULL;
inline constexpr int ERR_CROSS_DEVICE = ERROR_NOT_SAME_DEVICE;
inline constexpr int ERR_BUSY = ERROR_SHARING_VIOLATION;

// The command that runs `program`, the real tidy-words or a stand-in, in `dir`.
inline Command tidy_words_command(const std::string& program, const std::string& dir,
                                  const std::vector<std::string>& env, const std::vector<std::string>& args = {}) {
  Command command;
  command.program = program;
  command.args = args;
  command.dir = dir;
  command.env = binary_env(env);
  return command;
}

// Runs the real tidy-words in `dir`.
inline Result run_tidy_words(const std::string& dir, const std::vector<std::string>& env,
                             const std::vector<std::string>& args = {}) {
  return run_command(tidy_words_command(TIDY_WORDS_BIN, dir, env, args));
}

}  // namespace tidy::test
