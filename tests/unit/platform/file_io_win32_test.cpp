// What only the Windows side of files and folders does: sharing, attributes, ACLs, reparse
// points, long and odd paths. The cases of every system are in file_io_test.cpp and
// folder_listing_test.cpp.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include <windows.h>
#include <winioctl.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/error_text.h"
#include "platform/file_attributes.h"
#include "platform/file_handle.h"
#include "platform/file_lock.h"
#include "platform/file_reading.h"
#include "platform/file_replacing.h"
#include "platform/file_status.h"
#include "platform/file_writing.h"
#include "platform/folder_listing.h"
#include "platform/win32_support.h"
#include "support/temp_folder.h"

namespace quillmar::platform {
namespace {

// Converts a UTF-8 name to the UTF-16 form the Windows calls take, through the same helper the
// code under test uses.
std::wstring wide(const std::string& text) {
  return win32::wide_from_utf8(text);
}

// The \\?\ form of a path of the test's folder, which no length limit applies to.
std::wstring long_form(const std::string& path) {
  return win32::long_path(path).path;
}

// Lists the test's folder as a start folder and returns its open handle; a listing error is only
// recorded as a failure, so callers still ASSERT_TRUE the result before they use it.
SharedFolder open_tree(const test::TempFolder& tree) {
  const FolderListing listing = list_start_folder(tree.path());
  EXPECT_EQ(listing.error, 0);
  return listing.folder;
}

// Closes its handle when the test leaves scope, so an ASSERT that returns early leaks nothing. A
// failed CreateFileW yields INVALID_HANDLE_VALUE, which needs no close. Code that closes the
// handle itself must set it back to INVALID_HANDLE_VALUE, or it is closed twice.
struct Win32Handle {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ~Win32Handle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

// Goes through the long form so that every path of the tree works, however deep it lies.
DWORD attributes_of(const std::string& path) {
  return GetFileAttributesW(long_form(path).c_str());
}

TEST(WindowsFiles, AFileHeldWithoutSharingIsWaitedForThenReportedBusy) {
  test::TempFolder tree;
  const std::string path = tree.write("held", "content");
  const SharedFolder folder = open_tree(tree);
  ASSERT_TRUE(folder);
  Win32Handle holder;
  // Share mode 0 lets no other open read, write or delete the file while this handle lives.
  holder.handle =
      CreateFileW(long_form(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder.handle, INVALID_HANDLE_VALUE);
  // The holder never lets go here, so the reader's retries run out and the sharing violation comes
  // back as EBUSY.
  const OpenResult busy = open_for_reading_at(folder->get(), "held");
  EXPECT_FALSE(busy.handle.valid());
  EXPECT_EQ(busy.error, EBUSY);
  EXPECT_FALSE(is_vanished_entry(busy.error));  // reported, not passed over in silence

  // A holder that lets go while the open is retried is waited for.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    CloseHandle(holder.handle);
    // Reset so the destructor does not close the same handle again.
    holder.handle = INVALID_HANDLE_VALUE;
  });
  const OpenResult waited = open_for_reading_at(folder->get(), "held");
  // Joined before the check, so the release has finished before the result is judged and before
  // holder is destroyed.
  release.join();
  EXPECT_TRUE(waited.handle.valid()) << error_text(waited.error);
}

TEST(WindowsFiles, TheLockStopsNoOtherProgramFromReadingOrWriting) {
  test::TempFolder tree;
  const std::string path = tree.write("file", "0123456789");
  const SharedFolder folder = open_tree(tree);
  ASSERT_TRUE(folder);
  OpenResult ours = open_for_reading_at(folder->get(), "file");
  ASSERT_TRUE(ours.handle.valid());
  // false is passed as the second argument and the lock must still be taken at once; the checks
  // that follow show it covers none of the file's data.
  ASSERT_EQ(lock_exclusive(ours.handle.get(), false), LockOutcome::taken);
  // Byte-range locks are mandatory on Windows: one on the data would fail these.
  Win32Handle other;
  // Opening for writing succeeds only if our reading handle shares write access, and reading needs
  // it to share read access, so this open also checks the share mode open_for_reading_at uses.
  other.handle = CreateFileW(long_form(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other.handle, INVALID_HANDLE_VALUE);
  char buffer[10] = {};
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(other.handle, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(got, sizeof buffer);
  DWORD written = 0;
  // The read above left the file pointer at offset 10, the end, so "abc" lands after "9".
  EXPECT_TRUE(WriteFile(other.handle, "abc", 3, &written, nullptr));  // appends at the end
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(test::read_file(path), "0123456789abc");
}

TEST(WindowsFiles, ReadOnlyIsTheModeWithoutWriteBits) {
  test::TempFolder tree;
  const std::string path = tree.write("file", "x");
  const SharedFolder folder = open_tree(tree);
  ASSERT_TRUE(folder);
  // SetFileAttributesW replaces every attribute, so read-only is the only one left on the file.
  ASSERT_TRUE(SetFileAttributesW(long_form(path).c_str(), FILE_ATTRIBUTE_READONLY));
  StatusResult st = status_at(folder->get(), "file");
  ASSERT_TRUE(st.status);
  // Read-only maps to read bits for all and no write bits; without it the mode is 0666.
  EXPECT_EQ(st.status->mode, 0444u);
  ASSERT_TRUE(SetFileAttributesW(long_form(path).c_str(), FILE_ATTRIBUTE_NORMAL));
  st = status_at(folder->get(), "file");
  ASSERT_TRUE(st.status);
  EXPECT_EQ(st.status->mode, 0666u);
  // No owner is reported on Windows; giving owner 0 is accepted as a no-op, any other id is
  // refused with EPERM.
  EXPECT_EQ(st.status->owner, 0u);
  EXPECT_EQ(give_owner(folder->get(), 0, 0), 0);
  EXPECT_EQ(give_owner(folder->get(), 1000, 1000), EPERM);
}

TEST(WindowsFiles, AttributesTravelToTheNewFileButArchiveAndReadOnlyDoNot) {
  test::TempFolder tree;
  const std::string path = tree.write("file", "x");
  const SharedFolder folder = open_tree(tree);
  ASSERT_TRUE(folder);
  // Not-indexed is one more where the file system keeps it (Wine keeps hidden and system only).
  DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  ASSERT_TRUE(SetFileAttributesW(long_form(path).c_str(), kept));
  // Keeps only the bits that stuck. If the file system drops not-indexed, kept becomes hidden plus
  // system, and the later comparisons expect just those two.
  kept &= attributes_of(path);
  if ((kept & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) !=
      (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) {
    GTEST_SKIP() << "this file system does not keep the hidden and system attributes";
  }
  OpenResult source = open_for_reading_at(folder->get(), "file");
  ASSERT_TRUE(source.handle.valid());
  // Reads the source's attributes from its handle; they must come back as exactly the bits that
  // stuck.
  const InodeFlags flags = inode_flags(source.handle.get());
  EXPECT_EQ(flags.error, 0);
  EXPECT_FALSE(flags.locked);
  EXPECT_EQ(flags.attributes, kept);

  // The same checks run for both ways of moving attributes to a new file, one file per way.
  for (const bool by_copy : {false, true}) {
    SCOPED_TRACE(by_copy ? "copy_attributes" : "give_inode_flags");
    const std::string name = by_copy ? "copy" : "flags";
    OpenResult temp = create_exclusive_at(folder->get(), name);
    ASSERT_TRUE(temp.handle.valid()) << error_text(temp.error);
    // Written before the transfer, so the archive bit is already set and the check below shows the
    // transfer does not clear it.
    ASSERT_EQ(write_all(temp.handle.get(), "y", 1), 0);  // sets archive, as any write
    if (by_copy) {
      const AttributeCopy copied = copy_attributes(source.handle.get(), temp.handle.get());
      EXPECT_EQ(copied.error, 0) << copied.name;
    } else {
      EXPECT_EQ(give_inode_flags(temp.handle.get(), flags), 0);
    }
    const DWORD now = attributes_of(tree.path() + "/" + name);
    EXPECT_EQ(now & kept, kept);
    // A rewritten file has changed: backup programs must see it.
    EXPECT_NE(now & FILE_ATTRIBUTE_ARCHIVE, 0u);
    // The source's attributes never include read-only here; the new file must still end up without
    // it.
    EXPECT_EQ(now & FILE_ATTRIBUTE_READONLY, 0u);
    // And taken away again.
    EXPECT_EQ(give_inode_flags(temp.handle.get(), InodeFlags{}), 0);
    EXPECT_EQ(attributes_of(tree.path() + "/" + name) & kept, 0u);
  }
}

TEST(WindowsFiles, TheNewFileGetsTheAclOfTheFileItReplaces) {
  test::TempFolder tree;
  const std::string path = tree.write("file", "x");
  const SharedFolder folder = open_tree(tree);
  ASSERT_TRUE(folder);
  // The current user may do everything, everyone else may read; not inherited from the folder.
  HANDLE token = nullptr;
  // The current user's SID comes from the process token; 256 bytes must hold the TOKEN_USER, or
  // the call fails and the test stops.
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  std::vector<unsigned char> user(256);
  DWORD needed = 0;
  ASSERT_TRUE(
      GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &needed));
  CloseHandle(token);
  LPWSTR sid_text = nullptr;
  ASSERT_TRUE(
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid_text));
  const std::wstring wanted = L"D:P(A;;FA;;;" + std::wstring(sid_text) + L")(A;;FR;;;WD)";
  LocalFree(sid_text);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(wanted.c_str(), SDDL_REVISION_1,
                                                                   &descriptor, nullptr));
  // The result is kept rather than asserted, because a system that refuses the ACL makes the test
  // skip, not fail.
  const BOOL set =
      SetFileSecurityW(long_form(path).c_str(),
                       DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, descriptor);
  LocalFree(descriptor);
  // Reads a handle's DACL back as SDDL text, returning a marker string when it cannot be read or
  // converted, so comparisons still run and print something.
  const auto acl_text = [](NativeHandle fd) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(reinterpret_cast<HANDLE>(fd), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS) {
      return std::wstring(L"<unreadable>");
    }
    LPWSTR text = nullptr;
    std::wstring result = L"<unconvertible>";
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
            sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
      result = text;
      LocalFree(text);
    }
    LocalFree(sd);
    return result;
  };
  OpenResult source = open_for_reading_at(folder->get(), "file");
  ASSERT_TRUE(source.handle.valid());
  const std::wstring source_acl = acl_text(source.handle.get());
  // rfind at position 0 tests whether the text starts with "D:P", meaning the protected DACL
  // survived.
  if (!set || source_acl.rfind(L"D:P", 0) != 0) {
    GTEST_SKIP() << "this system does not keep the ACL a file is given (Wine makes ACLs up from "
                    "the Linux permissions)";
  }
  OpenResult temp = create_exclusive_at(folder->get(), "file_");
  ASSERT_TRUE(temp.handle.valid()) << error_text(temp.error);
  // A fresh file first gets the folder's ACL; this difference shows that the equality after the
  // copy comes from copy_attributes.
  EXPECT_NE(acl_text(temp.handle.get()), source_acl);
  const AttributeCopy copied = copy_attributes(source.handle.get(), temp.handle.get());
  EXPECT_EQ(copied.error, 0) << copied.name;
  EXPECT_EQ(acl_text(temp.handle.get()), source_acl);
}

// Makes `link` a junction to the folder `target` (both \\?\ paths); false, with the reason in
// `why`, where the system cannot.
bool make_junction(const std::wstring& link, const std::wstring& target, std::string& why) {
  // why is set before each step, so a false return carries the step that failed.
  why = "the junction's folder cannot be made";
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  Win32Handle folder;
  // Backup semantics are needed to open a folder at all; opening the reparse point itself keeps
  // the call from following anything already there.
  folder.handle = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  why = "the junction's folder cannot be opened";
  if (folder.handle == INVALID_HANDLE_VALUE) return false;
  // The NT form of the target: \??\C:\...
  const std::wstring substitute = L"\\??\\" + target.substr(4);
  const auto bytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  // Mount-point reparse buffer: 8 bytes of tag, length and reserved, 8 bytes of name offsets and
  // lengths, the substitute name, then two zero characters, one ending the substitute and one
  // forming the empty print name. The vector starts zeroed, so the reserved word and the
  // terminators need no writes.
  std::vector<unsigned char> buffer(8 + 8 + bytes + 2 * sizeof(wchar_t));
  auto* header = reinterpret_cast<DWORD*>(buffer.data());
  header[0] = IO_REPARSE_TAG_MOUNT_POINT;
  auto* words = reinterpret_cast<WORD*>(buffer.data() + 4);
  // The data length excludes the 8-byte header. For a 30-character substitute: bytes is 60, the
  // buffer is 8+8+60+4 = 80, the data length 72, and the print name offset 62.
  words[0] = static_cast<WORD>(buffer.size() - 8);        // data length
  words[2] = 0;                                           // substitute name offset
  words[3] = bytes;                                       // substitute name length
  words[4] = static_cast<WORD>(bytes + sizeof(wchar_t));  // print name offset
  words[5] = 0;                                           // print name length
  // Offset 16 is where the name buffer begins, right after both headers.
  std::memcpy(buffer.data() + 16, substitute.data(), bytes);
  DWORD returned = 0;
  if (!DeviceIoControl(folder.handle, FSCTL_SET_REPARSE_POINT, buffer.data(),
                       static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr)) {
    why = "FSCTL_SET_REPARSE_POINT failed with error " + std::to_string(GetLastError());
    return false;
  }
  why = "FSCTL_SET_REPARSE_POINT made no reparse point";
  // The call can succeed without leaving a reparse point, so the attribute is checked as well.
  return (GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

TEST(WindowsFiles, ReparsePointsAreNeitherListedNorFollowed) {
  test::TempFolder tree;
  tree.write("target_file", "x");
  tree.write("target_folder/inside", "x");
  const std::wstring base = long_form(tree.path());
  std::string why;
  if (!make_junction(base + L"\\junction", base + L"\\target_folder", why)) {
    GTEST_SKIP() << "this system makes no junction for the test: " << why;
  }
  // The target is relative to the link's folder; the flag lets the link be made without the
  // privilege where developer mode allows it.
  const BOOL linked = CreateSymbolicLinkW((base + L"\\file_link").c_str(), L"target_file",
                                          SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  // Taken at once, before the attribute query below can overwrite it.
  const DWORD link_error = GetLastError();
  if (!linked ||
      (GetFileAttributesW((base + L"\\file_link").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "this system makes no symbolic link for the test (CreateSymbolicLinkW "
                 << (linked ? "said yes but made none"
                            : "failed with error " + std::to_string(link_error))
                 << "; Windows needs developer mode or a privilege)";
  }
  const FolderListing listing = list_start_folder(tree.path());
  ASSERT_TRUE(listing.folder);
  // Neither the junction nor the file link shows up as a file or a folder.
  EXPECT_EQ(listing.files, (std::vector<std::string>{"target_file"}));
  EXPECT_EQ(listing.folders, (std::vector<std::string>{"target_folder"}));
  const FolderListing through = list_subfolder(listing.folder->get(), "junction");
  EXPECT_FALSE(through.folder);
  EXPECT_EQ(through.error, ENOTDIR);
  const OpenResult opened = open_for_reading_at(listing.folder->get(), "file_link");
  EXPECT_FALSE(opened.handle.valid());
  EXPECT_EQ(opened.error, ELOOP);
  const StatusResult st = status_at(listing.folder->get(), "file_link");
  ASSERT_TRUE(st.status);
  // The status is that of the link itself: its target is a regular file, yet the link is reported
  // as not regular.
  EXPECT_FALSE(st.status->regular);
  // A junction named as the start is followed: the user named it.
  const FolderListing named = list_start_folder(tree.path() + "\\junction");
  EXPECT_EQ(named.files, (std::vector<std::string>{"inside"}));
}

TEST(WindowsFiles, StartFoldersInEveryFormAPathCanTake) {
  test::TempFolder tree;
  tree.write("sub/file", "x");
  const std::string sub = tree.path() + "\\sub";
  // The same path with forward slashes, which must name the same folder.
  std::string forward = sub;
  for (char& c : forward) {
    if (c == '\\') c = '/';
  }
  const std::vector<std::string> forms = {sub,
                                          sub + "\\",
                                          forward,
                                          forward + "/",
                                          win32::utf8_from_wide(long_form(sub)),
                                          tree.path() + "\\sub\\..\\sub\\."};
  for (const std::string& form : forms) {
    SCOPED_TRACE(form);
    const FolderListing listing = list_start_folder(form);
    EXPECT_EQ(listing.error, 0);
    EXPECT_EQ(listing.files, (std::vector<std::string>{"file"}));
  }
  // An empty start path names nothing and is refused with ENOENT rather than taken as the current
  // folder.
  EXPECT_EQ(list_start_folder("").error, ENOENT);
}

TEST(WindowsFiles, PathsLongerThanTheOldLimitWork) {
  test::TempFolder tree;
  std::wstring path = long_form(tree.path());
  std::string relative;
  const std::string part(60, 'p');
  // Each level adds 61 characters, so six levels add 366 to the temp folder's path.
  for (int depth = 0; depth < 6; ++depth) {  // well past 260 characters
    path += L"\\" + wide(part);
    relative += "\\" + part;
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << GetLastError();
  }
  Win32Handle file;
  file.handle = CreateFileW((path + L"\\deep.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            0, nullptr);
  ASSERT_NE(file.handle, INVALID_HANDLE_VALUE);
  CloseHandle(file.handle);
  file.handle = INVALID_HANDLE_VALUE;
  // The plain form, without the prefix: list_start_folder must handle the length on its own.
  const std::string deep = tree.path() + relative;
  ASSERT_GT(deep.size(), 300u);
  const FolderListing listing = list_start_folder(deep);
  EXPECT_EQ(listing.error, 0);
  EXPECT_EQ(listing.files, (std::vector<std::string>{"deep.txt"}));
  ASSERT_TRUE(listing.folder);
  const OpenResult opened = open_for_reading_at(listing.folder->get(), "deep.txt");
  EXPECT_TRUE(opened.handle.valid()) << error_text(opened.error);
}

TEST(WindowsFiles, NamesThatAreNoPartOfTheFolderAreRefused) {
  test::TempFolder tree;
  tree.write("sub/file", "x");
  const SharedFolder folder = open_tree(tree);
  ASSERT_TRUE(folder);
  for (const char* name : {"sub\\file", "sub/file", "..", ".", "", "..\\x"}) {
    SCOPED_TRACE(name);
    const OpenResult opened = open_for_reading_at(folder->get(), name);
    EXPECT_FALSE(opened.handle.valid());
    EXPECT_EQ(opened.error, EINVAL);
    // sub exists, so the EINVAL can come only from the name being tested.
    EXPECT_EQ(rename_at(folder->get(), "sub", name), EINVAL);
  }
}

TEST(WindowsFiles, ANameWithALoneSurrogateIsListedAndOpensAgain) {
  test::TempFolder tree;
  // A high surrogate with no low one after it, which NTFS stores as it is given.
  const std::wstring name = L"odd\xD800name";
  Win32Handle file;
  file.handle = CreateFileW((long_form(tree.path()) + L"\\" + name).c_str(), GENERIC_WRITE, 0,
                            nullptr, CREATE_NEW, 0, nullptr);
  if (file.handle == INVALID_HANDLE_VALUE) {
    GTEST_SKIP() << "this file system takes no name with a lone surrogate (error " << GetLastError()
                 << ")";
  }
  CloseHandle(file.handle);
  file.handle = INVALID_HANDLE_VALUE;
  const FolderListing listing = list_start_folder(tree.path());
  ASSERT_EQ(listing.files.size(), 1u);
  if (win32::wide_from_utf8(listing.files[0]) != name) {
    GTEST_SKIP() << "this file system changed the name it was given (Wine stores names as UTF-8)";
  }
  // Opening by the listed UTF-8 name proves it converts back to the exact UTF-16 name on disk.
  const OpenResult opened = open_for_reading_at(listing.folder->get(), listing.files[0]);
  EXPECT_TRUE(opened.handle.valid()) << error_text(opened.error);
}

TEST(WindowsFiles, ReparsePointsAreLinksUnlessAFilterKeepsTheContent) {
  using win32::ReparseKind;
  struct Case {
    DWORD attributes;
    std::uint32_t tag;
    ReparseKind kind;
  };
  constexpr DWORD k_reparse = FILE_ATTRIBUTE_REPARSE_POINT;
  // The attribute decides first: without it, no tag makes the entry a reparse point. With it,
  // every tag counts as a link unless it is one of the content-keeping kinds, so an unknown tag is
  // never followed.
  const std::vector<Case> cases = {
      {FILE_ATTRIBUTE_NORMAL, 0, ReparseKind::none},
      {FILE_ATTRIBUTE_NORMAL, 0xA000000C, ReparseKind::none},  // a tag without the attribute
      {k_reparse, 0xA000000C, ReparseKind::link},              // symbolic link
      {k_reparse, 0xA0000003, ReparseKind::link},              // junction, mount point
      {k_reparse, 0xA000001D, ReparseKind::link},              // WSL symbolic link
      {k_reparse, 0x80000023, ReparseKind::link},              // WSL socket
      {k_reparse, 0x8000001B, ReparseKind::link},              // app execution alias
      {k_reparse, 0x12345678, ReparseKind::link},              // unknown
      {k_reparse, 0x9000001A, ReparseKind::stored_elsewhere},  // cloud file
      {k_reparse | FILE_ATTRIBUTE_DIRECTORY, 0x9000F01A, ReparseKind::stored_elsewhere},
      {k_reparse, 0x80000013, ReparseKind::stored_elsewhere},  // deduplicated
      {k_reparse, 0x80000017, ReparseKind::stored_elsewhere},  // compressed system file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(win32::reparse_kind(c.attributes, c.tag), c.kind);
  }
}

TEST(WindowsFiles, NativeErrorsBecomeErrnoValues) {
  struct Case {
    unsigned long status;
    int error;
  };
  // Status 0 is success and must map to no error at all.
  const std::vector<Case> cases = {
      {0x00000000, 0},      {0xC0000034, ENOENT},  // object name not found
      {0xC000003A, ENOENT},                        // object path not found
      {0xC0000056, ENOENT},                        // delete pending
      {0xC0000022, EACCES}, {0xC0000043, EBUSY},   // sharing violation
      {0xC0000035, EEXIST}, {0xC0000103, ENOTDIR}, {0xC00000BA, EISDIR},
      {0x8000002D, ELOOP},  {0xC000007F, ENOSPC},  {0xC0000033, EINVAL},  // name invalid
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Status values are given as signed longs, so the error codes, whose top bit is set, reach the
    // function as negative numbers.
    EXPECT_EQ(win32::errno_from_status(static_cast<long>(c.status)), c.error);
  }
}

TEST(WindowsFiles, NamesTravelBetweenUtf8AndUtf16WithoutLoss) {
  // Besides ordinary text, the list holds unpaired surrogates, a low surrogate before text and two
  // high surrogates in a row, which strict UTF-8 cannot carry; each must survive the round trip
  // unchanged.
  const std::vector<std::wstring> names = {L"plain",
                                           L"\x00e9t\x00e9",
                                           L"\x20ac",
                                           L"\xD83D\xDE00",  // a pair: one code point
                                           L"lone\xD800",
                                           L"\xDC00"
                                           L"first",
                                           L"\xDBFF\xDBFF"};
  for (const std::wstring& name : names) {
    const std::string utf8 = win32::utf8_from_wide(name);
    EXPECT_EQ(win32::wide_from_utf8(utf8), name);
  }
  // A proper pair becomes one four-byte sequence for the single code point.
  EXPECT_EQ(win32::utf8_from_wide(L"\xD83D\xDE00"), "\xF0\x9F\x98\x80");
  // A lone surrogate is encoded as the three-byte form of its own value, which is what lets such
  // names round-trip.
  EXPECT_EQ(win32::utf8_from_wide(L"\xD800"), "\xED\xA0\x80");
  // An invalid UTF-8 byte becomes U+FFFD, so this direction is lossy for bytes that are not UTF-8.
  EXPECT_EQ(win32::wide_from_utf8("\xFF"), L"\xFFFD");
}

}  // namespace
}  // namespace quillmar::platform
