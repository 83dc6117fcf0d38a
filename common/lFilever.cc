/*
 * Reads a version text from a note that programs carry, either from an ELF image in memory through
 * libelf or from the loaded segments of the running program, and compares dotted version texts by
 * their numbers. GetFileVersion and GetFileVersionFromImage hand a byte buffer to
 * VersionFromBuffer. VersionFromBuffer opens the buffer with elf_memory and lets VersionFromElf
 * search the note sections and then the note segments. Every search ends in FindVersionNote, which
 * walks one block of notes. GetOwnFileVersion instead walks the program headers of the loaded
 * program through dl_iterate_phdr, and any failure along these paths comes back as an empty
 * string.
 */
#include "common/lFilever.h"

#include <elf.h>
#include <gelf.h>
#include <libelf.h>
#include <link.h>

#include <algorithm>
#include <cstring>

#include "platform/files.h"

namespace vek {
namespace {

constexpr std::string_view kNoteOwner = "FileVer";
constexpr std::uint32_t kNoteType = 1;
constexpr std::string_view kVersionKey = "FileVersion=";

// Reads a 32-bit note word in the byte order of the file rather than the host's: bytes 01 00 00 00
// give 1 little-endian and 16777216 big-endian.
std::uint32_t ReadWord(const unsigned char* p, bool big_endian) {
  if (big_endian) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
  }
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) |
         std::uint32_t{p[0]};
}

// Note names and descriptions are padded to 4-byte boundaries: 5 rounds to 8, and 8 stays 8.
std::uint64_t Align4(std::uint64_t n) { return (n + 3) & ~std::uint64_t{3}; }

// Walks a block of ELF notes; the version text of the first "FileVer" note,
// or nullopt. Every size is checked against the block, so a damaged file
// cannot lead the reader outside it.
std::optional<std::string> FindVersionNote(const unsigned char* data, std::uint64_t size,
                                           bool big_endian) {
  std::uint64_t offset = 0;
  // A note header is three words (12 bytes), so a shorter tail ends the walk. With name size 8 and
  // description size 32, a note at offset 0 has its name at 12, its description at 20 and the next
  // note at 52.
  while (size - offset >= 12) {
    const std::uint64_t name_size = ReadWord(data + offset, big_endian);
    const std::uint64_t desc_size = ReadWord(data + offset + 4, big_endian);
    const std::uint32_t type = ReadWord(data + offset + 8, big_endian);
    const std::uint64_t name_at = offset + 12;
    const std::uint64_t desc_at = name_at + Align4(name_size);
    const std::uint64_t next = desc_at + Align4(desc_size);
    // Checking desc_at also bounds the name, since the name ends at or before its padded end at
    // desc_at.
    if (desc_at > size || desc_at + desc_size > size) return std::nullopt;
    std::string_view name(reinterpret_cast<const char*>(data + name_at), name_size);
    // The name size counts its terminating NUL, so "FileVer\0" (size 8) compares equal to the
    // owner.
    if (!name.empty() && name.back() == '\0') name.remove_suffix(1);
    if (type == kNoteType && name == kNoteOwner) {
      std::string_view desc(reinterpret_cast<const char*>(data + desc_at), desc_size);
      desc = desc.substr(0, desc.find('\0'));
      if (desc.substr(0, kVersionKey.size()) == kVersionKey) {
        return std::string(desc.substr(kVersionKey.size()));
      }
    }
    // The padding of the last note may lie past the block; then no further note can follow.
    if (next > size) break;
    offset = next;
  }
  return std::nullopt;
}

std::string VersionFromElf(Elf* elf) {
  size_t ident_size = 0;
  const char* ident = elf_getident(elf, &ident_size);
  // EI_DATA must lie inside the identification bytes before the byte order can be read from it.
  if (ident == nullptr || ident_size <= EI_DATA) return "";
  const bool big_endian = ident[EI_DATA] == ELFDATA2MSB;

  // Sections first: the note's own section, then any other note section.
  size_t names_index = 0;
  // Without a section-name table the section walk is skipped, and only the segments are searched.
  bool have_sections = elf_getshdrstrndx(elf, &names_index) == 0;
  for (Elf_Scn* scn = nullptr; have_sections && (scn = elf_nextscn(elf, scn)) != nullptr;) {
    GElf_Shdr header;
    if (gelf_getshdr(scn, &header) == nullptr || header.sh_type == SHT_NOBITS) continue;
    const char* name = elf_strptr(elf, names_index, header.sh_name);
    // The version section is accepted by its name whatever its type; other sections are accepted
    // only when typed as notes.
    bool ours = name != nullptr && std::strcmp(name, ".note.fileversion") == 0;
    if (!ours && header.sh_type != SHT_NOTE) continue;
    // Raw data is not converted to host byte order, which is why FindVersionNote is given the
    // file's byte order.
    Elf_Data* data = elf_rawdata(scn, nullptr);
    if (data == nullptr || data->d_buf == nullptr) continue;
    if (auto version = FindVersionNote(static_cast<const unsigned char*>(data->d_buf),
                                       data->d_size, big_endian)) {
      return *version;
    }
  }
  // A file stripped of its section table still has its note segments.
  size_t phdr_count = 0;
  // If the segment count cannot be read, the file gives no version.
  if (elf_getphdrnum(elf, &phdr_count) != 0) return "";
  for (size_t i = 0; i < phdr_count; ++i) {
    GElf_Phdr phdr;
    if (gelf_getphdr(elf, static_cast<int>(i), &phdr) == nullptr) continue;
    if (phdr.p_type != PT_NOTE) continue;
    // The chunk is taken at the segment's file offset and file size as plain bytes, again without
    // byte-order conversion.
    Elf_Data* data = elf_getdata_rawchunk(elf, static_cast<int64_t>(phdr.p_offset),
                                          phdr.p_filesz, ELF_T_BYTE);
    if (data == nullptr || data->d_buf == nullptr) continue;
    if (auto version = FindVersionNote(static_cast<const unsigned char*>(data->d_buf),
                                       data->d_size, big_endian)) {
      return *version;
    }
  }
  return "";
}

// libelf reads the image in place; it may keep pointers into it until elf_end.
std::string VersionFromBuffer(std::string& image) {
  // elf_version must be called before libelf opens any image; EV_NONE means the library cannot
  // work at this version.
  if (elf_version(EV_CURRENT) == EV_NONE) return "";
  Elf* elf = elf_memory(image.data(), image.size());
  if (elf == nullptr) return "";
  // Archives and other non-ELF kinds give no version; once elf_memory has succeeded, elf_end runs
  // on both paths.
  std::string version = elf_kind(elf) == ELF_K_ELF ? VersionFromElf(elf) : "";
  elf_end(elf);
  return version;
}

int OwnImageNotes(dl_phdr_info* info, size_t, void* out) {
  auto* version = static_cast<std::string*>(out);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& phdr = info->dlpi_phdr[i];
    if (phdr.p_type != PT_NOTE) continue;
    // In memory a segment sits at its virtual address plus the object's load bias, and its
    // in-memory size bounds the walk.
    const auto* data = reinterpret_cast<const unsigned char*>(info->dlpi_addr + phdr.p_vaddr);
    // The loaded image is in the host's own byte order, so the compiler's byte-order macro takes
    // the place of the file header.
    if (auto found = FindVersionNote(data, phdr.p_memsz, __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)) {
      *version = *found;
      break;
    }
  }
  return 1;  // the first object listed is the program itself
}

}  // namespace

std::string GetFileVersion(std::string_view windows_path) {
  Result<std::string> image = platform::ReadWholeFile(windows_path);
  if (!image.ok()) return "";
  return VersionFromBuffer(*image);
}

std::string GetFileVersionFromImage(std::string_view image) {
  // elf_memory takes a writable buffer, so the read-only view is copied first.
  std::string copy(image);
  return VersionFromBuffer(copy);
}

std::string GetOwnFileVersion() {
  std::string version;
  // The callback stops the iteration after the first object, leaving version empty when that
  // object has no note.
  dl_iterate_phdr(OwnImageNotes, &version);
  return version;
}

std::optional<std::vector<std::uint32_t>> ParseVersion(std::string_view text) {
  std::vector<std::uint32_t> parts;
  while (true) {
    size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    // At most nine digits keep every value below 10^9, well within 32 bits; "1..2", "1.2." and
    // ".1" each fail on an empty part.
    if (part.empty() || part.size() > 9) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    parts.push_back(value);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts;
}

int CompareVersions(std::string_view a, std::string_view b) {
  std::vector<std::uint32_t> left = ParseVersion(a).value_or(std::vector<std::uint32_t>{0});
  std::vector<std::uint32_t> right = ParseVersion(b).value_or(std::vector<std::uint32_t>{0});
  size_t n = std::max(left.size(), right.size());
  for (size_t i = 0; i < n; ++i) {
    std::uint32_t x = i < left.size() ? left[i] : 0;
    std::uint32_t y = i < right.size() ? right[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace vek
