// The check before dlopen: every file the dynamic linker would map for a
// library, read as the linker reads it, a few hundred bytes each. The linker
// maps loadable segments as the program headers say and follows the
// dynamic section's pointers without checking them against the file, so a
// file cut short or with tables outside its segments ends the program
// (SIGBUS, SIGSEGV) instead of failing the load. The files are met in the
// linker's order (breadth first: which copy of a name it maps depends on
// it), to any depth. The readers, the search and the walk are the image
// library's, shared with the probe.
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <image/image.h>
#include <image/search.h>

#include "posix_library.h"

namespace kit::detail {

namespace {

// A bound on the walk's work, whatever the files say: the files it reads
// (a desktop program maps a few hundred), not how deep they lie.
constexpr std::size_t MaxFiles = 2048;
// More than any real cache; a larger file is not taken for one.
constexpr std::uint64_t MaxCache = 64u << 20;

// A file read with pread in whole pages, each kept as long as the reader:
// the header, the program headers and most of the tables the check reads
// lie in a page or two, and a system call costs more than a page's bytes.
class DescriptorReader : public image::FileReader {
public:
  DescriptorReader(int Descriptor, std::uint64_t Size) : fd_(Descriptor), size_(Size) {}

  std::uint64_t Size() const override { return size_; }

  image::ByteView Read(std::uint64_t Offset, std::uint64_t Length) override {
    if (Length == 0 || Offset > size_ || Length > size_ - Offset)
      return {};
    for (const Piece &piece : pieces_)
      if (Offset >= piece.Offset && Offset - piece.Offset + Length <= piece.Bytes.size())
        return {piece.Bytes.data() + (Offset - piece.Offset), static_cast<std::size_t>(Length)};
    const std::uint64_t start = Offset / Page * Page;
    const std::uint64_t end = std::min(size_, (Offset + Length + Page - 1) / Page * Page);
    Piece &piece = pieces_.emplace_back(Piece{start, std::vector<std::uint8_t>(static_cast<std::size_t>(end - start))});
    for (std::uint64_t done = 0; done < end - start;) {
      const ssize_t got = pread(fd_, piece.Bytes.data() + done, static_cast<std::size_t>(end - start - done),
                                static_cast<off_t>(start + done));
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0) {
        pieces_.pop_back();
        return {};
      }
      done += static_cast<std::uint64_t>(got);
    }
    return {piece.Bytes.data() + (Offset - start), static_cast<std::size_t>(Length)};
  }

private:
  static constexpr std::uint64_t Page = 4096;
  struct Piece {
    std::uint64_t Offset;
    std::vector<std::uint8_t> Bytes;
  };
  int fd_;
  std::uint64_t size_;
  std::deque<Piece> pieces_;
};

// An open file, closed with this.
struct Descriptor {
  int Fd;
  explicit Descriptor(const std::string &Path) : Fd(open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}
  ~Descriptor() {
    if (Fd >= 0)
      close(Fd);
  }
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
};

// What the file at Path is to the loader's search.
enum class Candidate {
  Absent,  // nothing to open, or a library of another class or machine: the search goes on
  Foreign, // there, but no ELF file or no regular file: the loader stops and fails on it
  Library, // an ELF library of this program's class and machine
};

// Reads counts each file opened.
Candidate ReadCandidate(const std::string &Path, image::Image &Out, std::size_t &Reads) {
  const Descriptor file(Path);
  if (file.Fd < 0)
    return Candidate::Absent;
  ++Reads;
  struct stat status {};
  if (fstat(file.Fd, &status) != 0 || !S_ISREG(status.st_mode))
    return Candidate::Foreign;
  DescriptorReader reader(file.Fd, static_cast<std::uint64_t>(status.st_size));
  std::optional<image::Image> read = image::ReadElfForLoading(reader);
  if (!read)
    return Candidate::Foreign;
  if (!image::LoadableBy(*read, image::Format::Elf))
    return Candidate::Absent;
  Out = std::move(*read);
  return Candidate::Library;
}

// Why the loader would fault on a file, in words.
std::string Fault(const image::Image &File) {
  if (File.CutShort)
    return "the file is cut short: parts of it that the loader maps lie past its end";
  return "the file is damaged: " + File.Damage;
}

std::string FileName(const std::string &Path) { return Path.substr(Path.rfind('/') + 1); }

// The names the loader knows the objects already in the process by, so
// that it maps no file for them: each one's path, its file name and its
// DT_SONAME, read from its dynamic section in memory.
std::set<std::string> LoadedNames() {
  std::set<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info *Info, std::size_t, void *Data) {
        auto &found = *static_cast<std::set<std::string> *>(Data);
        const std::string path = Info->dlpi_name != nullptr ? Info->dlpi_name : "";
        if (!path.empty()) {
          found.insert(path);
          found.insert(FileName(path));
        }
        // Whether [Address, Address + 1) lies in one of the object's segments.
        const auto mapped = [Info](std::uintptr_t Address) {
          for (ElfW(Half) i = 0; i < Info->dlpi_phnum; ++i) {
            const ElfW(Phdr) &segment = Info->dlpi_phdr[i];
            const std::uintptr_t start = Info->dlpi_addr + segment.p_vaddr;
            if (segment.p_type == PT_LOAD && Address >= start && Address - start < segment.p_memsz)
              return true;
          }
          return false;
        };
        for (ElfW(Half) i = 0; i < Info->dlpi_phnum; ++i) {
          if (Info->dlpi_phdr[i].p_type != PT_DYNAMIC)
            continue;
          const auto *entry = reinterpret_cast<const ElfW(Dyn) *>(Info->dlpi_addr + Info->dlpi_phdr[i].p_vaddr);
          std::uintptr_t strings = 0;
          std::optional<std::uintptr_t> soname;
          for (; entry->d_tag != DT_NULL; ++entry) {
            if (entry->d_tag == DT_STRTAB)
              strings = entry->d_un.d_ptr;
            else if (entry->d_tag == DT_SONAME)
              soname = entry->d_un.d_val;
          }
          // The loader has made the string table's address absolute in
          // most objects, not in those whose dynamic section is read-only.
          if (strings < Info->dlpi_addr)
            strings += Info->dlpi_addr;
          if (soname && mapped(strings + *soname))
            found.insert(reinterpret_cast<const char *>(strings + *soname));
        }
        return 0;
      },
      &names);
  return names;
}

class Walk {
public:
  // The first file that the loader would map for Library (at Path) and
  // that would bring the program down, and why; empty when there is none,
  // or when the walk has read MaxFiles files and gives up (the loader has
  // no bound; some bound on the check's work must be).
  std::string Refusal(const std::string &Path, const image::Image &Library) {
    if (Library.Needed.empty())
      return {};
    std::string refusal;
    const auto find = [&](const std::string &Name, const std::vector<std::string> &,
                          const std::vector<image::Needing> &Chain) -> std::optional<image::ElfFound> {
      const std::string found = Find(Name, Chain);
      if (reads_ > MaxFiles)
        return std::nullopt;
      if (found.empty())
        return image::ElfFound{}; // nothing the loader maps, or a failure it reports itself
      const image::Image &dependency = files_.at(found);
      if (dependency.CutShort || dependency.Damaged()) {
        refusal = found + ": " + Fault(dependency) +
                  (Chain.size() > 1 ? " (needed by " + Chain.back().Name + ")" : std::string());
        return std::nullopt;
      }
      return image::ElfFound{found, &dependency};
    };
    image::WalkElfLoadOrder(Path, Library, LoadedNames(), find);
    return refusal;
  }

private:
  // The file the loader takes for Name, needed by the last of Chain, read;
  // empty when it takes none, or one that is no ELF library.
  std::string Find(const std::string &Name, const std::vector<image::Needing> &Chain) {
    std::string found;
    const auto take = [&](const std::string &Path, const image::SearchPlace &) {
      if (const auto known = files_.find(Path); known != files_.end()) {
        found = Path;
        return true;
      }
      if (reads_ > MaxFiles)
        return true;
      image::Image file;
      switch (ReadCandidate(Path, file, reads_)) {
      case Candidate::Absent:
        return false;
      case Candidate::Foreign:
        return true;
      case Candidate::Library:
        files_.emplace(Path, std::move(file));
        found = Path;
        return true;
      }
      return true;
    };
    if (Name.find('/') != std::string::npos) {
      take(Name, {});
      return found;
    }
    const char *variable = std::getenv("LD_LIBRARY_PATH");
    image::ElfSearch(
        Name, Chain, variable != nullptr ? variable : "", [this] { return Cache(); }, take);
    return found;
  }

  // /etc/ld.so.cache, read the first time the search gets that far.
  image::ByteView Cache() {
    if (!cacheRead_) {
      cacheRead_ = true;
      const Descriptor file("/etc/ld.so.cache");
      struct stat status {};
      if (file.Fd >= 0 && fstat(file.Fd, &status) == 0 && S_ISREG(status.st_mode) &&
          static_cast<std::uint64_t>(status.st_size) <= MaxCache) {
        DescriptorReader reader(file.Fd, static_cast<std::uint64_t>(status.st_size));
        const image::ByteView bytes = reader.Read(0, reader.Size());
        cache_.assign(bytes.Data(), bytes.Data() + bytes.Size());
      }
    }
    return {cache_.data(), cache_.size()};
  }

  std::map<std::string, image::Image> files_;
  std::size_t reads_ = 0; // files opened and read
  std::vector<std::uint8_t> cache_;
  bool cacheRead_ = false;
};

} // namespace

std::string LoaderWouldFault(const std::string &File) {
  image::Image library;
  std::size_t reads = 0;
  if (ReadCandidate(File, library, reads) != Candidate::Library)
    return {}; // dlopen tells what is wrong with it
  if (library.CutShort || library.Damaged())
    return File + ": " + Fault(library);
  return Walk().Refusal(File, library);
}

} // namespace kit::detail
