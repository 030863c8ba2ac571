// Creating and writing new files on Windows; holes are not kept.

#include <windows.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/file_writing.h"
#include "platform/win32_native.h"
#include "platform/win32_support.h"

namespace quillmar::platform {

OpenResult create_exclusive_at(NativeHandle folder_fd, const std::string& name) {
  // Like mode 0600: only this user may open the new file until it is given the ACL of the file
  // it replaces, so that the new content is never readable by more people than the old one.
  // Reading, writing, renaming and giving the ACL and owner; not running it.
  constexpr DWORD k_owner_access =
      FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE | WRITE_DAC | WRITE_OWNER;
  static const std::vector<unsigned char> owner_only = [] {
    std::vector<unsigned char> descriptor;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return descriptor;
    DWORD needed = 0;
    (void)GetTokenInformation(token, TokenUser, nullptr, 0, &needed);  // asks for the size
    std::vector<unsigned char> user(needed);
    const bool got =
        needed != 0 && GetTokenInformation(token, TokenUser, user.data(), needed, &needed) != 0;
    CloseHandle(token);
    if (!got) return descriptor;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    const DWORD acl_size =
        static_cast<DWORD>(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
    // One block: the descriptor, then its ACL.
    descriptor.resize(sizeof(SECURITY_DESCRIPTOR) + acl_size + 16);
    auto* sd = reinterpret_cast<SECURITY_DESCRIPTOR*>(descriptor.data());
    auto* acl = reinterpret_cast<ACL*>(descriptor.data() + sizeof(SECURITY_DESCRIPTOR) + 8);
    if (!InitializeSecurityDescriptor(sd, SECURITY_DESCRIPTOR_REVISION) ||
        !InitializeAcl(acl, acl_size, ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, k_owner_access, sid) ||
        !SetSecurityDescriptorDacl(sd, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      descriptor.clear();
    }
    return descriptor;
  }();
  win32::RelativeOpen request;
  // DELETE: the temporary is renamed over the file; WRITE_DAC, WRITE_OWNER: it gets the file's
  // ACL and, where the process may give it, its owner.
  request.access = GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC | SYNCHRONIZE;
  request.share = k_share_all;
  request.disposition = FILE_CREATE;
  request.options =
      FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT;
  request.attributes = FILE_ATTRIBUTE_NORMAL;
  // Without a descriptor (the token could not be read) the file takes its folder's ACL, as any
  // new file does; the file's own ACL still replaces it before it takes the file's name.
  if (!owner_only.empty()) {
    request.security = const_cast<unsigned char*>(owner_only.data());
    request.access |= WRITE_OWNER;  // granted by the descriptor; an inherited ACL may not grant it
  }
  const win32::RelativeOpened opened = win32::open_relative(folder_fd, name, request);
  OpenResult result;
  if (opened.handle == k_no_handle) {
    // A name still held by a file being deleted is as taken as an existing one.
    constexpr long k_status_delete_pending = static_cast<long>(0xC0000056);
    result.error = opened.status == k_status_delete_pending ? EEXIST : opened.error;
    return result;
  }
  result.handle = FileHandle(opened.handle);
  return result;
}

int write_all(NativeHandle fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
    DWORD n = 0;
    if (!WriteFile(native(fd), p, piece, &n, nullptr)) return last_error();
    if (n == 0) return EIO;
    p += n;
    size -= n;
  }
  return 0;
}

bool has_holes(NativeHandle, std::uint64_t) {
  // Holes are not kept on Windows: a sparse file's zero ranges are written out, so the new
  // content is the same bytes, only using the disk in full.
  return false;
}

int skip_ahead(NativeHandle fd, std::uint64_t bytes) {
  LARGE_INTEGER distance;
  distance.QuadPart = static_cast<LONGLONG>(bytes);
  return SetFilePointerEx(native(fd), distance, nullptr, FILE_CURRENT) ? 0 : last_error();
}

int set_size(NativeHandle fd, std::uint64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  return SetFileInformationByHandle(native(fd), FileEndOfFileInfo, &end, sizeof end) ? 0
                                                                                     : last_error();
}

}  // namespace quillmar::platform
