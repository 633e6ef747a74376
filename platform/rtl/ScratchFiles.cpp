#include "platform/rtl/ScratchFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr std::size_t kRandomPart = 6;

// Whether Name still names the file open as Handle.
bool StillNamed(int Handle, const std::string& Name) {
  struct stat open, named;
  return ::fstat(Handle, &open) == 0 && ::lstat(Name.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

bool IsScratchName(const std::string& Name, const std::string& Prefix) {
  if (Name.size() != Prefix.size() + kRandomPart || Name.compare(0, Prefix.size(), Prefix) != 0)
    return false;
  for (std::size_t i = Prefix.size(); i < Name.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(Name[i]))) return false;
  return true;
}

// FNV-1a: the same on every machine and in every version, since the next run must find the
// leftovers of this one.
std::uint64_t NameHash(const std::string& Name) {
  std::uint64_t h = 14695981039346656037ull;
  for (const char c : Name) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

std::size_t LongestFileName(const std::string& Folder) {
  const long longest = ::pathconf(Folder.empty() ? "." : Folder.c_str(), _PC_NAME_MAX);
  return longest > 0 ? static_cast<std::size_t>(longest) : NAME_MAX;
}

std::string ScratchPrefix(const std::string& Folder, const std::string& Name) {
  const std::size_t longest = LongestFileName(Folder);
  std::string prefix = "." + Name + ".~";
  if (prefix.size() + kRandomPart <= longest) return prefix;
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(NameHash(Name)));
  const std::string tail = std::string("~") + hash + ".~";
  const std::size_t room = longest - std::min(longest, 1 + tail.size() + kRandomPart);
  std::size_t head = std::min(room, Name.size());
  // Cut between characters, not inside one, so that a listing of the folder shows the start of
  // the name as it is.
  while (head > 0 && head < Name.size() && (static_cast<unsigned char>(Name[head]) & 0xC0) == 0x80)
    --head;
  return "." + Name.substr(0, head) + tail;
}

int CreateLockedScratchFile(std::string& Template) {
  // Between making the file and locking it, a save in another program may have found it
  // unlocked and removed it as a leftover; then the name is gone (or names another file) and a
  // new one is made.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = Template;
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && StillNamed(fd, name)) {
      Template = name;
      return fd;
    }
    ::close(fd);
  }
  errno = EEXIST;
  return -1;
}

void RemoveAbandonedScratchFiles(const std::string& Folder, const std::string& Prefix) {
  DIR* dir = ::opendir(Folder.empty() ? "." : Folder.c_str());
  if (dir == nullptr) return;
  const uid_t me = ::geteuid();
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!IsScratchName(name, Prefix)) continue;
    const std::string path = Folder + name;
    // Never through a link, never waiting on whatever else may carry such a name.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    // The lock is free only when no program is writing the file; it is held until the file is
    // gone, so no writer can take it meanwhile.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == me &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && StillNamed(fd, path))
      ::unlink(path.c_str());
    ::close(fd);
  }
  ::closedir(dir);
}
