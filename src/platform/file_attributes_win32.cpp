#include <aclapi.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/file_attributes.h"
#include "platform/win32_support.h"

namespace quillmar::platform {

namespace {

HANDLE native(NativeHandle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

// The attributes a file's owner gives it and a rewrite keeps. Archive is not among them: a
// rewritten file has changed, and backup programs must see that. Read-only travels as the
// mode; compression, encryption and sparseness are how the file system stores the file.
constexpr std::uint32_t k_kept_attributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Frees what the security functions allocate.
struct LocalMemory {
  PSECURITY_DESCRIPTOR pointer = nullptr;
  ~LocalMemory() {
    if (pointer != nullptr) LocalFree(pointer);
  }
};

// True when the file's volume keeps ACLs (NTFS, ReFS); FAT and exFAT do not.
bool volume_keeps_acls(NativeHandle fd) {
  DWORD flags = 0;
  if (!GetVolumeInformationByHandleW(native(fd), nullptr, 0, nullptr, nullptr, &flags, nullptr,
                                     0)) {
    return true;  // unknown: try, and let a failure be reported
  }
  return (flags & FILE_PERSISTENT_ACLS) != 0;
}

// True when the file has this ACL already, shielded from its folder's or not as `control` says.
bool same_acl(NativeHandle fd, const ACL* wanted, SECURITY_DESCRIPTOR_CONTROL control) {
  LocalMemory now;
  PACL dacl = nullptr;
  if (GetSecurityInfo(native(fd), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                      &dacl, nullptr, &now.pointer) != ERROR_SUCCESS) {
    return false;
  }
  SECURITY_DESCRIPTOR_CONTROL now_control = 0;
  DWORD revision = 0;
  if (!GetSecurityDescriptorControl(now.pointer, &now_control, &revision)) return false;
  if (((now_control ^ control) & SE_DACL_PROTECTED) != 0) return false;
  if (dacl == nullptr || wanted == nullptr) return dacl == wanted;  // a null ACL lets everyone in
  return dacl->AclSize == wanted->AclSize && std::memcmp(dacl, wanted, dacl->AclSize) == 0;
}

// Gives `to_fd` the ACL of `from_fd`, as the source has it: its own entries, those it
// inherited and whether it is shielded from its folder's.
AttributeCopy copy_acl(NativeHandle from_fd, NativeHandle to_fd) {
  LocalMemory from;
  PACL dacl = nullptr;
  DWORD error = GetSecurityInfo(native(from_fd), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &dacl, nullptr, &from.pointer);
  if (error != ERROR_SUCCESS) return {win32::errno_from_win32(error), "ACL"};
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!GetSecurityDescriptorControl(from.pointer, &control, &revision)) {
    return {win32::errno_from_win32(GetLastError()), "ACL"};
  }
  const SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION |
      ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                          : UNPROTECTED_DACL_SECURITY_INFORMATION);
  if (same_acl(to_fd, dacl, control))
    return {};  // nothing to give: the file system is spared a write
  // Given as it is, entry for entry: both files are in the same folder, so the inherited
  // entries are the same ones the folder would give.
  if (!SetKernelObjectSecurity(native(to_fd), what, from.pointer)) {
    return {win32::errno_from_win32(GetLastError()), "ACL"};
  }
  return {};
}

// Gives `to_fd` the owner of `from_fd` where the process may. A user may own only files he
// can take over; another owner (a file an administrator made) needs a privilege most runs
// lack, and the file then stays owned by the user who rewrote it, as a copy would be.
void copy_owner(NativeHandle from_fd, NativeHandle to_fd) {
  LocalMemory from;
  LocalMemory to;
  PSID from_owner = nullptr;
  PSID to_owner = nullptr;
  if (GetSecurityInfo(native(from_fd), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &from_owner,
                      nullptr, nullptr, nullptr, &from.pointer) != ERROR_SUCCESS ||
      GetSecurityInfo(native(to_fd), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &to_owner, nullptr,
                      nullptr, nullptr, &to.pointer) != ERROR_SUCCESS) {
    return;  // an owner that cannot be read is left as the system made it
  }
  if (from_owner == nullptr || to_owner == nullptr || EqualSid(from_owner, to_owner)) return;
  (void)SetKernelObjectSecurity(native(to_fd), OWNER_SECURITY_INFORMATION,
                                from.pointer);  // best effort, as above
}

}  // namespace

AttributeCopy copy_attributes(NativeHandle from_fd, NativeHandle to_fd) {
  // Under Wine an ACL given to a file becomes Linux permissions other than the file had (group
  // write, execute): the new file keeps the owner-only permissions it was made with instead.
  if (volume_keeps_acls(from_fd) && !win32::running_under_wine()) {
    copy_owner(from_fd, to_fd);
    const AttributeCopy acl = copy_acl(from_fd, to_fd);
    if (acl.error != 0) return acl;
  }
  const win32::BasicInfo from = win32::basic_info(from_fd);
  if (from.error != 0) return {from.error, "file attributes"};
  const win32::BasicInfo to = win32::basic_info(to_fd);
  if (to.error != 0) return {to.error, "file attributes"};
  const std::uint32_t wanted =
      ((to.attributes & ~k_kept_attributes) | (from.attributes & k_kept_attributes)) &
      ~static_cast<std::uint32_t>(FILE_ATTRIBUTE_NORMAL);
  if (wanted != to.attributes) {
    if (const int error = win32::set_attributes(to_fd, wanted)) return {error, "file attributes"};
  }
  return {};
}

InodeFlags inode_flags(NativeHandle fd) {
  InodeFlags result;
  const win32::BasicInfo info = win32::basic_info(fd);
  result.error = info.error;
  result.attributes = info.attributes & k_kept_attributes;
  result.locked = false;  // Windows has no immutable file; read-only travels as the mode
  return result;
}

int give_inode_flags(NativeHandle fd, const InodeFlags& wanted) {
  const win32::BasicInfo now = win32::basic_info(fd);
  if (now.error != 0) return now.error;
  const std::uint32_t attributes =
      ((now.attributes & ~k_kept_attributes) | (wanted.attributes & k_kept_attributes)) &
      ~static_cast<std::uint32_t>(FILE_ATTRIBUTE_NORMAL);
  if (attributes == now.attributes) return 0;
  return win32::set_attributes(fd, attributes);
}

int give_owner(NativeHandle, std::uint32_t owner, std::uint32_t group) {
  // status reports no owner; the rewrite keeps the Windows owner with the ACL.
  return owner == 0 && group == 0 ? 0 : EPERM;
}

int give_mode(NativeHandle fd, std::uint32_t mode) {
  const win32::BasicInfo info = win32::basic_info(fd);
  if (info.error != 0) return info.error;
  std::uint32_t attributes = info.attributes;
  if ((mode & 0222) == 0) {
    attributes |= FILE_ATTRIBUTE_READONLY;
  } else {
    attributes &= ~static_cast<std::uint32_t>(FILE_ATTRIBUTE_READONLY);
  }
  attributes &= ~static_cast<std::uint32_t>(FILE_ATTRIBUTE_NORMAL);
  if (attributes == info.attributes) return 0;
  return win32::set_attributes(fd, attributes);
}

}  // namespace quillmar::platform
