// The file system on Windows: handles from CreateFileW, a file's identity from
// its volume's serial number and its file index, temporary files that the
// system deletes unless they are given a name, and replacement by a rename
// with POSIX semantics where the file system has one, else by MoveFileExW.
//
// Paths are UTF-8 and may use either slash; the paths given back use "/",
// which Windows takes as well, so that the logic above splits them as it does
// on POSIX systems.
#include "os/files.h"

#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "os/random.h"
#include "os/wide_win32.h"

namespace tidy {
const char* const PATH_SEPARATORS = "/\\";
const bool RENAMES_OVER_OPEN_FILES = false;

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

// What a file system without the call answers, rather than a refusal.
bool is_unsupported(DWORD err) {
  return err == ERROR_INVALID_PARAMETER || err == ERROR_INVALID_FUNCTION || err == ERROR_NOT_SUPPORTED ||
         err == ERROR_CALL_NOT_IMPLEMENTED;
}

// Windows 10 1709's classes, which MinGW's headers name only for a newer
// _WIN32_WINNT: their numbers are the system's.
constexpr auto FILE_RENAME_INFO_EX = FILE_INFO_BY_HANDLE_CLASS(22);
constexpr DWORD RENAME_REPLACE_IF_EXISTS = 0x1, RENAME_POSIX_SEMANTICS = 0x2;

// Runs `call`, which returns 0 or an error, and again after 10, 20, 40 and
// 80 ms for as long as it fails with a sharing violation: another program has
// the file open for a moment, not sharing its deletion (a virus scanner does
// so with a file just closed). One that holds it for good costs these waits
// alone. Returns 0 or the last error.
template <typename Call>
int retried_while_shared(Call call) {
  for (DWORD wait = 10;; wait *= 2) {
    const int err = call();
    if (err != ERROR_SHARING_VIOLATION || wait > 80) return err;
    ::Sleep(wait);
  }
}

// The longest path that Windows opens when long paths are not enabled.
constexpr std::size_t LONGEST_PATH = MAX_PATH - 1;

// `path` made absolute, as Windows would resolve it now; empty when it cannot.
std::wstring full_path(const std::wstring& path) {
  const DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return {};
  std::wstring full(n, L'\0');
  const DWORD got = ::GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return {};
  full.resize(got);
  return full;
}

// `full`, an absolute path, as the NT name that a rename by handle takes.
std::wstring nt_name(const std::wstring& full) {
  if (full.rfind(L"\\\\?\\", 0) == 0) return L"\\??\\" + full.substr(4);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\??\\UNC\\" + full.substr(2);
  return L"\\??\\" + full;
}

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

// Replaces `target` with `source` by a rename with POSIX semantics, which
// gets past a program that holds the target open and shares its deletion (an
// editor, the search indexer, a virus scanner): the target's name goes at once
// and its data when that program closes it. Returns 0 or the error.
int rename_posix(const std::wstring& source, const std::wstring& target) {
  const std::wstring to = nt_name(full_path(target));
  if (to.size() <= 4) return ERROR_INVALID_NAME;
  const HANDLE h = ::CreateFileW(source.c_str(), DELETE | SYNCHRONIZE, SHARE_ALL, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->Flags = RENAME_REPLACE_IF_EXISTS | RENAME_POSIX_SEMANTICS;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = DWORD(to.size() * sizeof(wchar_t));
  std::memcpy(rename->FileName, to.c_str(), (to.size() + 1) * sizeof(wchar_t));
  int err = ::SetFileInformationByHandle(h, FILE_RENAME_INFO_EX, rename, DWORD(buffer.size())) ? 0 : last_error();
  if (!::CloseHandle(h) && err == 0) err = last_error();
  return err;
}

// A security descriptor's parts as NtQuerySecurityObject gives them: the
// owner's SID and the DACL, each as bytes, and whether the DACL is protected
// from inheritance. ntdll's call, so that the command needs no advapi32.
extern "C" NTSTATUS NTAPI NtQuerySecurityObject(HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR, ULONG, PULONG);

struct Security {
  std::vector<unsigned char> owner, dacl;
  bool has_dacl = false, protected_dacl = false;
  friend bool operator==(const Security&, const Security&) = default;
};

int security_of(HANDLE file, Security& out) {
  std::vector<unsigned char> sd(512);
  for (;;) {
    ULONG need = 0;
    const NTSTATUS status = NtQuerySecurityObject(file, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                                  sd.data(), ULONG(sd.size()), &need);
    if (status == NTSTATUS(0xC0000023L) && need > sd.size()) {  // STATUS_BUFFER_TOO_SMALL
      sd.resize(need);
      continue;
    }
    if (status < 0) return int(::RtlNtStatusToDosError(status));
    sd.resize(need != 0 && need < sd.size() ? need : sd.size());
    break;
  }
  SECURITY_DESCRIPTOR_RELATIVE head{};
  if (sd.size() < sizeof head) return ERROR_INVALID_SECURITY_DESCR;
  std::memcpy(&head, sd.data(), sizeof head);
  if (!(head.Control & SE_SELF_RELATIVE)) return ERROR_INVALID_SECURITY_DESCR;
  out = Security{};
  if (head.Owner != 0) {
    // A SID: revision, count of sub-authorities, six bytes of authority, then
    // four bytes per sub-authority.
    if (head.Owner + 8 > sd.size()) return ERROR_INVALID_SECURITY_DESCR;
    const std::size_t length = 8 + 4 * std::size_t(sd[head.Owner + 1]);
    if (head.Owner + length > sd.size()) return ERROR_INVALID_SECURITY_DESCR;
    out.owner.assign(sd.begin() + std::ptrdiff_t(head.Owner), sd.begin() + std::ptrdiff_t(head.Owner + length));
  }
  out.has_dacl = (head.Control & SE_DACL_PRESENT) != 0 && head.Dacl != 0;
  out.protected_dacl = (head.Control & SE_DACL_PROTECTED) != 0;
  if (out.has_dacl) {
    ACL acl{};
    if (head.Dacl + sizeof acl > sd.size()) return ERROR_INVALID_SECURITY_DESCR;
    std::memcpy(&acl, sd.data() + head.Dacl, sizeof acl);
    // The entries alone: the room an ACL keeps past them says nothing.
    std::size_t end = head.Dacl + sizeof acl;
    for (WORD i = 0; i < acl.AceCount; ++i) {
      ACE_HEADER ace{};
      if (end + sizeof ace > sd.size()) return ERROR_INVALID_SECURITY_DESCR;
      std::memcpy(&ace, sd.data() + end, sizeof ace);
      if (ace.AceSize < sizeof ace || end + ace.AceSize > sd.size()) return ERROR_INVALID_SECURITY_DESCR;
      end += ace.AceSize;
    }
    out.dacl.assign(sd.begin() + std::ptrdiff_t(head.Dacl + sizeof acl), sd.begin() + std::ptrdiff_t(end));
  }
  return 0;
}

// 0 when the new file `to` got the security that the old file `from` has:
// the same owner and the same DACL, entry for entry, which is so when both
// took theirs from the folder. An explicit entry, a DACL that inherits
// nothing, an owner other than the runner, or a folder whose inherited
// entries have changed since the old file was made, all differ; so does a
// security the runner may not read.
int same_security(HANDLE from, HANDLE to) {
  Security old, made;
  if (const int err = security_of(from, old); err != 0) return err;
  if (const int err = security_of(to, made); err != 0) return err;
  return old == made ? 0 : int(ERROR_INVALID_OWNER);
}

// 0 when the file has no stream but its data: an alternate data stream, such
// as the Zone.Identifier a download has, would not pass to a new file. A file
// system that has no streams (FAT32, exFAT, Wine's) has none to lose.
int has_streams_only_data(HANDLE file) {
  std::vector<unsigned char> buffer(4096);
  for (;;) {
    if (::GetFileInformationByHandleEx(file, FileStreamInfo, buffer.data(), DWORD(buffer.size()))) break;
    const DWORD err = ::GetLastError();
    if (is_unsupported(err)) return 0;
    // An empty file on some file systems lists no stream at all.
    if (err == ERROR_HANDLE_EOF) return 0;
    if (err != ERROR_MORE_DATA || buffer.size() >= (std::size_t(1) << 20)) return int(err);
    buffer.resize(buffer.size() * 2);
  }
  std::size_t at = 0;
  for (;;) {
    FILE_STREAM_INFO entry{};
    if (at + offsetof(FILE_STREAM_INFO, StreamName) > buffer.size()) return ERROR_INVALID_DATA;
    std::memcpy(&entry, buffer.data() + at, offsetof(FILE_STREAM_INFO, StreamName));
    const std::size_t name_at = at + offsetof(FILE_STREAM_INFO, StreamName);
    if (name_at + entry.StreamNameLength > buffer.size()) return ERROR_INVALID_DATA;
    std::wstring name(entry.StreamNameLength / sizeof(wchar_t), L'\0');
    std::memcpy(name.data(), buffer.data() + name_at, name.size() * sizeof(wchar_t));
    if (name != L"::$DATA") return ERROR_NOT_SUPPORTED;
    if (entry.NextEntryOffset == 0) return 0;
    at += entry.NextEntryOffset;
  }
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
    // program's sharing; replace_output closes it before the rename, which
    // MoveFileExW refuses while any handle is open.
    const std::wstring wide = to_wide(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
    if (attributes & FILE_ATTRIBUTE_READONLY) return ERROR_FILE_READ_ONLY;
    // Reading its security too, for copy_metadata; a file whose security the
    // runner may not read is still written, in place.
    HANDLE h = ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL, SHARE_ALL, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
      h = ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
    }
    if (h == INVALID_HANDLE_VALUE) return last_error();
    file = file_of(h);
    return 0;
  }

  // Windows has no file without a name, but one that it deletes when its last
  // handle closes, whatever ends the process (TerminateProcess runs no
  // handler): the delete disposition, set on the handle, which link_unnamed
  // clears. Not FILE_FLAG_DELETE_ON_CLOSE, which nothing clears. Its name is
  // short, so that it fits where the output's own path only just does.
  int create_unnamed(const std::string& dir, std::uint32_t, Handle& file) override {
    const std::size_t room = longest_name_in(dir);
    for (int attempt = 0; attempt < 100; ++attempt) {
      unsigned char random[8];
      if (const int err = system_random_bytes(random, sizeof random); err != 0) return err;
      std::string name = ".";
      for (const unsigned char byte : random) {
        static constexpr char HEX[] = "0123456789abcdef";
        name += HEX[byte >> 4];
        name += HEX[byte & 15];
      }
      // No fewer than eight random digits, which a path too long for the
      // output itself would need anyway.
      if (name.size() > room && room >= 9) name.resize(room);
      const HANDLE h = ::CreateFileW(to_wide(dir + "/" + name).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE,
                                     nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_FILE_EXISTS) continue;
        return int(err);
      }
      FILE_DISPOSITION_INFO dispose{TRUE};
      if (!::SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose)) {
        const int err = last_error();
        // Not left behind: the caller makes a named file instead.
        ::CloseHandle(h);
        (void)::DeleteFileW(to_wide(dir + "/" + name).c_str());
        return err;
      }
      file = file_of(h);
      return 0;
    }
    return ERROR_FILE_EXISTS;
  }

  int link_unnamed(Handle file, const std::string& path) override {
    const HANDLE h = handle_of(file);
    FILE_DISPOSITION_INFO keep{FALSE};
    if (!::SetFileInformationByHandle(h, FileDispositionInfo, &keep, sizeof keep)) return last_error();
    const std::wstring to = nt_name(full_path(to_wide(path)));
    if (to.size() <= 4) return ERROR_INVALID_NAME;
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = DWORD(to.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, to.c_str(), (to.size() + 1) * sizeof(wchar_t));
    if (::SetFileInformationByHandle(h, FileRenameInfo, rename, DWORD(buffer.size()))) return 0;
    const int err = last_error();
    // Deleted again with its handle, as it would have been.
    FILE_DISPOSITION_INFO dispose{TRUE};
    (void)::SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose);
    return err == ERROR_ALREADY_EXISTS ? int(ERROR_FILE_EXISTS) : err;
  }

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
    // As any program may that lets others write: one that holds the file
    // with delete access and shares all is no reason to refuse.
    const HANDLE h = ::CreateFileW(to_wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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

  int copy_layout(Handle from, Handle to) override;
  int stripped_by_write(Handle file, Stripped& stripped) override;
  int put_back_stripped(Handle file, const Stripped& stripped) override;

  int copy_metadata(Handle from, Handle file, const FileInfo& like) override {
    // The attributes stand for the permission bits. The security and the
    // streams are not copied: a new file takes its security from its folder,
    // and has only its one stream, so an old one that differs in either is
    // written in place.
    if (const int err = same_security(handle_of(from), handle_of(file)); err != 0) return err;
    if (const int err = has_streams_only_data(handle_of(from)); err != 0) return err;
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
    const std::wstring source = to_wide(from), target = to_wide(to);
    // Retried, for a virus scanner that opens the new file for a moment once
    // it is closed, without sharing its deletion.
    const int err = retried_while_shared([&] {
      if (rename_posix(source, target) == 0) return 0;
      // Windows before 10 1709, FAT32, exFAT, many network shares and Wine 8
      // have no rename with POSIX semantics; MoveFileExW then refuses a
      // target that any program holds open.
      const BOOL moved =
          ::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
      return moved ? 0 : last_error();
    });
    return err == 0 ? 0 : why_not_replaced(err, target);
  }

  int remove(const std::string& path) override {
    const std::wstring wide = to_wide(path);
    return retried_while_shared([&] { return ::DeleteFileW(wide.c_str()) ? 0 : last_error(); });
  }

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

std::size_t longest_name_in(const std::string& dir) {
  // The folder's own path, and the separator after it unless it ends in one.
  const std::wstring full = full_path(to_wide(dir));
  if (full.empty()) return SIZE_MAX;
  const std::size_t taken = full.size() + (full.back() == L'\\' || full.back() == L'/' ? 0 : 1);
  return taken < LONGEST_PATH ? LONGEST_PATH - taken : 0;
}

}  // namespace tidy

// What a write would clear, and what must be on a new file before its first
// byte: nothing on Windows, whose writes clear no attribute and whose
// compression a new file takes from its directory, as the old one did.
namespace tidy {
namespace {

int Win32Files::copy_layout(Handle, Handle) { return 0; }

int Win32Files::stripped_by_write(Handle, Stripped& stripped) {
  stripped = Stripped{};
  return 0;
}

int Win32Files::put_back_stripped(Handle, const Stripped&) { return 0; }

}  // namespace
}  // namespace tidy
