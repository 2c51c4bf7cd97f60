// The file system on Windows: handles from CreateFileW, a file's identity from
// its volume's serial number and its file index, and replacement by
// MoveFileExW, written through to disk.
//
// Paths are UTF-8 and may use either slash; the paths given back use "/",
// which Windows takes as well, so that the logic above splits them as it does
// on POSIX systems.
#include "files.h"

#include <windows.h>
#include <winioctl.h>

#include <cstring>

#include "random.h"
#include "wide_win32.h"

namespace tidy {
const char* const PATH_SEPARATORS = "/\\";

namespace {

HANDLE handle_of(Files::Handle file) { return reinterpret_cast<HANDLE>(file); }

Files::Handle file_of(HANDLE handle) { return reinterpret_cast<Files::Handle>(handle); }

int last_error() {
  const DWORD err = ::GetLastError();
  return err != 0 ? int(err) : int(ERROR_GEN_FAILURE);
}

// What one ReadFile or WriteFile takes at most.
constexpr std::size_t MOST = std::size_t(1) << 30;
DWORD most(std::size_t n) { return DWORD(n < MOST ? n : MOST); }

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool is_missing(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

std::string with_slashes(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

int fill(HANDLE file, FileInfo& info) {
  ::SetLastError(NO_ERROR);
  const DWORD type = ::GetFileType(file);
  if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return last_error();
  info = FileInfo{};
  if (type != FILE_TYPE_DISK) {
    // A console, a device such as NUL, or a pipe: none has an index.
    info.kind = FileInfo::Kind::other;
    return 0;
  }
  BY_HANDLE_FILE_INFORMATION by{};
  if (!::GetFileInformationByHandle(file, &by)) return last_error();
  info.kind = by.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? FileInfo::Kind::directory : FileInfo::Kind::regular;
  info.id = FileId{by.dwVolumeSerialNumber, std::uint64_t(by.nFileIndexHigh) << 32 | by.nFileIndexLow};
  info.size = std::uint64_t(by.nFileSizeHigh) << 32 | by.nFileSizeLow;
  // Windows' attributes stand in for the permission bits.
  info.mode = by.dwFileAttributes;
  info.links = by.nNumberOfLinks;
  return 0;
}

// Where the symbolic link `path` leads, as it is written in the link;
// `is_link` is false when `path` is another kind of file.
int read_link(const std::string& path, std::string& target, bool& relative, bool& is_link) {
  is_link = false;
  const HANDLE link = ::CreateFileW(to_wide(path).c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (link == INVALID_HANDLE_VALUE) return last_error();
  alignas(8) unsigned char data[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
  DWORD got = 0;
  const BOOL ok = ::DeviceIoControl(link, FSCTL_GET_REPARSE_POINT, nullptr, 0, data, sizeof data, &got, nullptr);
  const int err = ok ? 0 : last_error();
  ::CloseHandle(link);
  if (err != 0) return err;
  // A symbolic link's reparse data: the tag, the data's length and a reserved
  // word; the substitute and the print name, each as offset and length in
  // bytes into the path buffer; flags; the path buffer.
  constexpr std::size_t HEADER = 8, NAMES = 8, FLAGS = 4;
  DWORD tag = 0;
  if (got < HEADER + NAMES + FLAGS) return 0;
  std::memcpy(&tag, data, sizeof tag);
  if (tag != IO_REPARSE_TAG_SYMLINK) return 0;
  USHORT names[4];
  std::memcpy(names, data + HEADER, sizeof names);
  ULONG flags = 0;
  std::memcpy(&flags, data + HEADER + NAMES, sizeof flags);
  const std::size_t buffer = HEADER + NAMES + FLAGS;
  // The print name is the one a user wrote; the substitute name may carry
  // the \??\ of the object manager.
  std::size_t offset = names[2], length = names[3];
  if (length == 0) {
    offset = names[0];
    length = names[1];
  }
  if (buffer + offset + length > got) return ERROR_INVALID_REPARSE_DATA;
  std::wstring name(length / sizeof(wchar_t), L'\0');
  std::memcpy(name.data(), data + buffer + offset, name.size() * sizeof(wchar_t));
  if (name.rfind(L"\\??\\UNC\\", 0) == 0) {
    name = L"\\\\" + name.substr(8);
  } else if (name.rfind(L"\\??\\", 0) == 0) {
    name = name.substr(4);
  }
  target = to_utf8(name);
  relative = (flags & 1) != 0;  // SYMLINK_FLAG_RELATIVE
  is_link = true;
  return 0;
}

// Windows refuses to replace a file that is read-only or that another program
// holds open, each time with a code that says only "access denied" or that
// the old file could not be removed; this says which it was.
int why_not_replaced(int err, const std::wstring& target) {
  if (err != ERROR_ACCESS_DENIED && err != ERROR_UNABLE_TO_REMOVE_REPLACED && err != ERROR_UNABLE_TO_MOVE_REPLACEMENT &&
      err != ERROR_SHARING_VIOLATION) {
    return err;
  }
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && attributes & FILE_ATTRIBUTE_READONLY) return ERROR_FILE_READ_ONLY;
  const HANDLE probe = ::CreateFileW(target.c_str(), DELETE, SHARE_ALL, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    return ::GetLastError() == ERROR_SHARING_VIOLATION ? int(ERROR_SHARING_VIOLATION) : err;
  }
  ::CloseHandle(probe);
  return err;
}

class Win32Files final : public Files {
 public:
  int open_read(const std::string& path, Handle& file) override {
    // Backup semantics open a directory too, so that reading one is refused
    // as such rather than as access denied.
    const HANDLE h = ::CreateFileW(to_wide(path).c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN,
                                   nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    file = file_of(h);
    return 0;
  }

  int info(Handle file, FileInfo& out) override { return fill(handle_of(file), out); }

  int read(Handle file, char* buf, std::size_t n, std::size_t& got) override {
    DWORD r = 0;
    got = 0;
    if (!::ReadFile(handle_of(file), buf, most(n), &r, nullptr)) {
      // A pipe whose writer is done has ended.
      const DWORD err = ::GetLastError();
      return err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF ? 0 : int(err);
    }
    got = r;
    return 0;
  }

  int read_at(Handle file, char* buf, std::size_t n, std::uint64_t offset, std::size_t& got) override {
    OVERLAPPED at{};
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD r = 0;
    got = 0;
    if (!::ReadFile(handle_of(file), buf, most(n), &r, &at)) {
      const DWORD err = ::GetLastError();
      return err == ERROR_HANDLE_EOF ? 0 : int(err);
    }
    got = r;
    return 0;
  }

  int close(Handle file) override { return ::CloseHandle(handle_of(file)) ? 0 : last_error(); }

  int resolve_links(const std::string& start, std::string& target) override {
    std::string path = with_slashes(start);
    // As many as Windows itself follows in one name.
    for (int hops = 0; hops < 63; ++hops) {
      const DWORD attributes = ::GetFileAttributesW(to_wide(path).c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD err = ::GetLastError();
        if (!is_missing(err)) return int(err);
        target = path;
        return 0;
      }
      if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        target = path;
        return 0;
      }
      std::string next;
      bool relative = false, is_link = false;
      if (const int err = read_link(path, next, relative, is_link); err != 0) return err;
      // A junction, a cloud file or any other reparse point is the file itself.
      if (!is_link) {
        target = path;
        return 0;
      }
      next = with_slashes(next);
      path = relative && (next.empty() || next.front() != '/') ? split_path(path).directory + "/" + next : next;
    }
    return ERROR_CANT_RESOLVE_FILENAME;
  }

  int info_of(const std::string& path, FileInfo& out, bool& exists) override {
    // Reading the attributes conflicts with no program's sharing.
    const HANDLE h = ::CreateFileW(to_wide(path).c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    exists = h != INVALID_HANDLE_VALUE;
    if (!exists) {
      const DWORD err = ::GetLastError();
      return is_missing(err) ? 0 : int(err);
    }
    const int err = fill(h, out);
    if (!::CloseHandle(h) && err == 0) return last_error();
    return err;
  }

  int open_truncate(const std::string& path, Handle& file) override {
    // Only devices and pipes are written in place, and neither has a length.
    const HANDLE h = ::CreateFileW(to_wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    file = file_of(h);
    return 0;
  }

  int open_existing(const std::string& path, Handle& file) override {
    // Windows writes no read-only file, and that is better said before the
    // whole output is written. A handle that writes nothing conflicts with no
    // program's sharing, nor with the rename over the file.
    const std::wstring wide = to_wide(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
    if (attributes & FILE_ATTRIBUTE_READONLY) return ERROR_FILE_READ_ONLY;
    const HANDLE h = ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    file = file_of(h);
    return 0;
  }

  // Every temporary file has a name.
  int create_unnamed(const std::string&, std::uint32_t, Handle&) override { return ERROR_NOT_SUPPORTED; }
  int link_unnamed(Handle, const std::string&) override { return ERROR_NOT_SUPPORTED; }

  int create_new(const std::string& path, std::uint32_t, Handle& file) override {
    // A new file takes its security from its directory, as any new file does.
    // Shared for deletion alone, so that a console event can remove it while
    // it is open (signals_win32.cpp), and no other program can open it.
    const HANDLE h = ::CreateFileW(to_wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    file = file_of(h);
    return 0;
  }

  int open_update(const std::string& path, Handle& file) override {
    const HANDLE h = ::CreateFileW(to_wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                   nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    file = file_of(h);
    return 0;
  }

  int reserve(Handle file, std::uint64_t size) override {
    // Moving the end of a file out allocates what lies before it, so a disk
    // too full fails here. A smaller size changes nothing: writing over the
    // start needs no more room.
    LARGE_INTEGER now{};
    if (!::GetFileSizeEx(handle_of(file), &now)) return last_error();
    if (std::uint64_t(now.QuadPart) >= size) return 0;
    return truncate(file, size);
  }

  int truncate(Handle file, std::uint64_t size) override {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = LONGLONG(size);
    return ::SetFileInformationByHandle(handle_of(file), FileEndOfFileInfo, &end, sizeof end) ? 0 : last_error();
  }

  int copy_metadata(Handle, Handle file, const FileInfo& like) override {
    // The attributes stand for the permission bits; the security comes from
    // the directory, as for any new file, which is what the old one had too
    // unless someone gave it its own.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes =
        like.mode & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    if (basic.FileAttributes == 0) return 0;
    return ::SetFileInformationByHandle(handle_of(file), FileBasicInfo, &basic, sizeof basic) ? 0 : last_error();
  }

  int write(Handle file, const char* data, std::size_t n, std::size_t& wrote) override {
    DWORD w = 0;
    if (!::WriteFile(handle_of(file), data, most(n), &w, nullptr)) return last_error();
    wrote = w;
    return 0;
  }

  int write_at(Handle file, const char* data, std::size_t n, std::uint64_t offset, std::size_t& wrote) override {
    OVERLAPPED at{};
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD w = 0;
    if (!::WriteFile(handle_of(file), data, most(n), &w, &at)) return last_error();
    wrote = w;
    return 0;
  }

  int sync(Handle file) override { return ::FlushFileBuffers(handle_of(file)) ? 0 : last_error(); }

  int rename(const std::string& from, const std::string& to) override {
    // Not ReplaceFileW, which would also carry over a security of the old
    // file's own: under Wine it fails on relative names, keeps no attribute,
    // and leaves a file of its own behind when it fails.
    const std::wstring target = to_wide(to);
    if (::MoveFileExW(to_wide(from).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return 0;
    }
    return why_not_replaced(last_error(), target);
  }

  int remove(const std::string& path) override { return ::DeleteFileW(to_wide(path).c_str()) ? 0 : last_error(); }

  int random_bytes(unsigned char* out, std::size_t n) override { return system_random_bytes(out, n); }

  // The lock, the directories and the state directory of the in-place write's
  // recovery file.

  int lock(Handle file, bool wait, Lock& got) override {
    // Windows' locks bar other handles from the bytes they hold: one byte far
    // past any end bars nothing anyone reads or writes. A wait is tries of
    // LockFile, which never leaves a request pending with an OVERLAPPED that
    // the system may write to after the call.
    DWORD err = 0;
    for (;;) {
      if (::LockFile(handle_of(file), 0xFFFFFFFE, 0x7FFFFFFF, 1, 0)) {
        got = Lock::taken;
        return 0;
      }
      err = ::GetLastError();
      if ((err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING) || !wait) break;
      ::Sleep(10);
    }
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) {
      got = Lock::busy;
      return 0;
    }
    if (err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_FUNCTION) {
      got = Lock::unsupported;
      return 0;
    }
    return last_error();
  }

  int open_locked(const std::string& path, Handle& file, Lock& got) override {
    // As open_existing, but for writing, which a lock needs; shared for
    // deletion, so that a rename over the file is not refused for it.
    const std::wstring wide = to_wide(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
    if (attributes & FILE_ATTRIBUTE_READONLY) return ERROR_FILE_READ_ONLY;
    const HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    const int err = lock(file_of(h), true, got);
    if (err != 0) {
      ::CloseHandle(h);
      return err;
    }
    file = file_of(h);
    return 0;
  }

  // NTFS journals its directories itself; a directory's handle takes no
  // FlushFileBuffers without write access to it.
  int sync_directory(const std::string&) override { return 0; }

  int list_directory(const std::string& dir, std::vector<std::string>& names) override {
    WIN32_FIND_DATAW found{};
    const HANDLE find = ::FindFirstFileW(to_wide(dir + "/*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : last_error();
    int err = 0;
    do {
      const std::string name = to_utf8(found.cFileName);
      if (name != "." && name != "..") names.push_back(name);
    } while (::FindNextFileW(find, &found));
    if (::GetLastError() != ERROR_NO_MORE_FILES) err = last_error();
    ::FindClose(find);
    return err;
  }

  int make_directory(const std::string& path) override {
    const std::wstring wide = to_wide(path);
    if (::CreateDirectoryW(wide.c_str(), nullptr)) return 0;
    const int err = last_error();
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    return err == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
                   (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
               ? 0
               : err;
  }

  int state_directory(std::string& dir) override {
    wchar_t local[MAX_PATH + 1];
    const DWORD n = ::GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return ERROR_ENVVAR_NOT_FOUND;
    dir = with_slashes(to_utf8(std::wstring_view(local, n))) + "/tidy-words";
    return 0;
  }
};

}  // namespace

Files& system_files() {
  static Win32Files files;
  return files;
}

}  // namespace tidy
