/*
 * Reads and writes compound files between raw bytes and a tree of CfbStorage maps. Reader::Read
 * checks the header, gathers the table's sector numbers from the header and its extension chain,
 * loads the table, then the directory, the mini table and the mini stream held by the root entry,
 * and finally Fill walks each storage's sibling tree into maps. Writer turns a CfbStorage back
 * into flat entries whose siblings are sorted and balanced into trees, packs small streams into
 * the mini stream, and lays every region out in contiguous sectors, trying 512-byte sectors before
 * 4096-byte ones.
 */
#include "mailbox/cfb.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "mailbox/utf16.h"

namespace vek::mailbox {
namespace {

// Sector markers: values above kMaxRegSect are markers, not sector numbers.
constexpr std::uint32_t kFreeSect = 0xFFFFFFFF;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFatSect = 0xFFFFFFFD;
// Directory links use the same all-ones value to mean no entry.
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
constexpr std::uint32_t kMaxRegSect = 0xFFFFFFFA;
// Number of table sector numbers held in the header itself, at 0x4C.
constexpr std::size_t kHeaderDifat = 109;
// Streams smaller than this live in the mini stream, in 64-byte mini sectors.
constexpr std::uint32_t kMiniCutoff = 4096;
constexpr std::uint32_t kMiniSectorSize = 64;
constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

enum EntryType : std::uint8_t { kEmpty = 0, kStorage = 1, kStream = 2, kRoot = 5 };

// Little-endian reads; the caller keeps every byte read within b.
std::uint16_t Get16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t Get32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(Get16(b, at)) | static_cast<std::uint32_t>(Get16(b, at + 2)) << 16;
}
std::uint64_t Get64(std::string_view b, std::size_t at) {
  return static_cast<std::uint64_t>(Get32(b, at)) | static_cast<std::uint64_t>(Get32(b, at + 4)) << 32;
}
// Little-endian writes into bytes that must already exist in b.
void Put16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string& b, std::size_t at, std::uint32_t v) {
  Put16(b, at, static_cast<std::uint16_t>(v & 0xFFFF));
  Put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}
void Put64(std::string& b, std::size_t at, std::uint64_t v) {
  Put32(b, at, static_cast<std::uint32_t>(v));
  Put32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}

Status Damaged(std::string_view what) {
  return Status::Error(kErrorInvalidData, "damaged compound file: " + std::string(what));
}

// One parsed 128-byte directory record: left and right are the entry's neighbours in its siblings'
// tree, child is the root of a storage's own children's tree.
struct DirEntry {
  std::string name;
  std::uint8_t type = kEmpty;
  std::uint32_t left = kNoStream;
  std::uint32_t right = kNoStream;
  std::uint32_t child = kNoStream;
  std::uint32_t start = kEndOfChain;
  std::uint64_t size = 0;
};

class Reader {
 public:
  explicit Reader(std::string_view file) : file_(file) {}
  Result<CfbStorage> Read();

 private:
  // The sector's bytes; the last sector of a file may be cut short.
  std::string_view Sector(std::uint32_t n) const {
    // The header fills the first sector-sized slot, so sector n begins at (n + 1) times the sector
    // size: with 512-byte sectors, sector 0 starts at 512. For n below sector_count_ this offset
    // stays inside the file.
    const std::size_t at = (static_cast<std::size_t>(n) + 1) * sector_size_;
    return file_.substr(at, std::min<std::size_t>(sector_size_, file_.size() - at));
  }
  Result<std::vector<std::uint32_t>> Chain(const std::vector<std::uint32_t>& table, std::uint32_t start,
                                           std::size_t limit) const;
  Result<std::string> RegularStream(std::uint32_t start, std::uint64_t size, bool exact) const;
  Result<std::string> MiniStream(std::uint32_t start, std::uint64_t size) const;
  Status Fill(std::uint32_t first_child, CfbStorage& storage, int depth);

  std::string_view file_;
  std::size_t sector_size_ = 512;
  std::uint32_t sector_count_ = 0;
  bool version3_ = true;
  std::vector<std::uint32_t> fat_;
  std::vector<std::uint32_t> minifat_;
  std::string mini_stream_;
  std::vector<DirEntry> entries_;
  // Marks entries already reached, so each entry ends up in at most one place.
  std::vector<bool> used_;
};

// Follows table links from start until end-of-chain, which gives an empty chain when start is
// end-of-chain. A link past the table or to another marker is an error, and so is any chain longer
// than limit or than the table, since such a chain must revisit a sector.
Result<std::vector<std::uint32_t>> Reader::Chain(const std::vector<std::uint32_t>& table, std::uint32_t start,
                                                 std::size_t limit) const {
  std::vector<std::uint32_t> chain;
  std::uint32_t at = start;
  while (at != kEndOfChain) {
    if (at >= table.size() || at > kMaxRegSect) return Damaged("sector chain leaves the table");
    // Checked before each push, so with limit 2 a third link is an error even when the chain would
    // end after it.
    if (chain.size() >= limit || chain.size() >= table.size()) return Damaged("sector chain runs in a circle");
    chain.push_back(at);
    at = table[at];
  }
  return chain;
}

// With exact, the chain must have precisely the sectors the size needs; without it, for the mini
// stream, the chain may run longer and the extra sectors are skipped.
Result<std::string> Reader::RegularStream(std::uint32_t start, std::uint64_t size, bool exact) const {
  // Bounding the size by the file first keeps the reserve and the sector count derived from it
  // within the input.
  if (size > file_.size()) return Damaged("stream larger than the file");
  // Rounded up: 1000 bytes in 512-byte sectors need 2.
  const std::size_t needed = (size + sector_size_ - 1) / sector_size_;
  Result<std::vector<std::uint32_t>> chain = Chain(fat_, start, exact ? needed : sector_count_);
  if (!chain.ok()) return chain.status();
  if (chain->size() < needed) return Damaged("stream chain shorter than its size");
  std::string out;
  out.reserve(size);
  for (std::uint32_t n : *chain) {
    if (out.size() >= size) break;
    if (n >= sector_count_) return Damaged("sector past the end of the file");
    std::string_view sector = Sector(n);
    // Only the last sector is taken in part: 1000 bytes take 512, then 488.
    const std::size_t want = std::min<std::size_t>(sector_size_, size - out.size());
    // A cut-short final sector is accepted as long as it holds the bytes the stream still needs.
    if (sector.size() < want) return Damaged("sector cut short");
    out.append(sector.substr(0, want));
  }
  return out;
}

// Mini sector n sits at n times 64 bytes within mini_stream_; mini chains are always held to their
// exact length.
Result<std::string> Reader::MiniStream(std::uint32_t start, std::uint64_t size) const {
  if (size > mini_stream_.size()) return Damaged("mini stream entry larger than the mini stream");
  const std::size_t needed = (size + kMiniSectorSize - 1) / kMiniSectorSize;
  Result<std::vector<std::uint32_t>> chain = Chain(minifat_, start, needed);
  if (!chain.ok()) return chain.status();
  if (chain->size() < needed) return Damaged("mini chain shorter than its size");
  std::string out;
  out.reserve(size);
  for (std::uint32_t n : *chain) {
    const std::size_t at = static_cast<std::size_t>(n) * kMiniSectorSize;
    const std::size_t want = std::min<std::size_t>(kMiniSectorSize, size - out.size());
    // Compared as the bytes remaining after at, so at plus want cannot overflow.
    if (at > mini_stream_.size() || mini_stream_.size() - at < want) return Damaged("mini sector past the mini stream");
    out.append(mini_stream_, at, want);
  }
  return out;
}

// Adds the entries reachable from first_child to storage; depth counts enclosing storages and each
// child storage recurses one level deeper.
Status Reader::Fill(std::uint32_t first_child, CfbStorage& storage, int depth) {
  if (depth > kMaxCfbDepth) return Damaged("storages nested too deep");
  // The children form a tree of siblings; walked without recursion, each
  // entry at most once in the whole file.
  std::vector<std::uint32_t> pending;
  if (first_child != kNoStream) pending.push_back(first_child);
  while (!pending.empty()) {
    const std::uint32_t n = pending.back();
    pending.pop_back();
    if (n >= entries_.size()) return Damaged("directory entry out of range");
    // An entry reached twice, through shared or looping links, is an error, which also bounds the
    // whole walk by the number of entries.
    if (used_[n]) return Damaged("directory entry used twice");
    used_[n] = true;
    const DirEntry& entry = entries_[n];
    if (entry.left != kNoStream) pending.push_back(entry.left);
    if (entry.right != kNoStream) pending.push_back(entry.right);
    if (entry.type == kStream) {
      // The size alone picks the place: 4095 bytes are read from the mini stream, 4096 from
      // regular sectors.
      const bool mini = entry.size < kMiniCutoff;
      Result<std::string> data = mini ? MiniStream(entry.start, entry.size) : RegularStream(entry.start, entry.size, true);
      if (!data.ok()) return data.status();
      // A later entry with the same name replaces an earlier stream, while storages of the same
      // name share one map entry.
      storage.streams[entry.name] = std::move(*data);
    } else if (entry.type == kStorage) {
      CfbStorage& child = storage.storages[entry.name];
      if (Status s = Fill(entry.child, child, depth + 1); !s.ok()) return s;
    } else {
      // Reaching an empty entry, or the root again, through the tree is an error.
      return Damaged("unexpected directory entry type");
    }
  }
  return Status::Ok();
}

Result<CfbStorage> Reader::Read() {
  if (file_.size() < 512 || std::memcmp(file_.data(), kSignature, 8) != 0) return Damaged("no compound file signature");
  const std::uint16_t major = Get16(file_, 0x1A);
  const std::uint16_t shift = Get16(file_, 0x1E);
  if (Get16(file_, 0x1C) != 0xFFFE) return Damaged("byte order mark");
  // Only two forms are accepted: version 3 with shift 9 (512-byte sectors) and version 4 with
  // shift 12 (4096-byte sectors).
  if (major == 3 && shift == 9) {
    sector_size_ = 512;
  } else if (major == 4 && shift == 12) {
    sector_size_ = 4096;
    version3_ = false;
  } else {
    return Damaged("unknown version or sector size");
  }
  // The mini sector shift must be 6, the 64 bytes kMiniSectorSize assumes.
  if (Get16(file_, 0x20) != 6) return Damaged("mini sector size");
  if (file_.size() < sector_size_) return Damaged("file shorter than its header");
  // Sectors after the header slot, rounded up and capped at kMaxRegSect: 1512 bytes with 512-byte
  // sectors give 1000 bytes after the header, so 2 sectors.
  sector_count_ = static_cast<std::uint32_t>(
      std::min<std::size_t>((file_.size() - sector_size_ + sector_size_ - 1) / sector_size_, kMaxRegSect));

  // The table's own sectors: 109 named in the header, the rest in a chain
  // of extension sectors.
  const std::uint32_t fat_sectors = Get32(file_, 0x2C);
  if (fat_sectors > sector_count_) return Damaged("more table sectors than the file holds");
  std::vector<std::uint32_t> fat_list;
  // The first fat_sectors of the header's 109 numbers.
  for (std::size_t i = 0; i < kHeaderDifat && fat_list.size() < fat_sectors; ++i) {
    fat_list.push_back(Get32(file_, 0x4C + 4 * i));
  }
  std::uint32_t difat = Get32(file_, 0x44);
  std::uint32_t difat_seen = 0;
  while (fat_list.size() < fat_sectors) {
    // difat_seen stops a looping extension chain after as many steps as the file has sectors.
    if (difat >= sector_count_ || ++difat_seen > sector_count_) return Damaged("table extension chain");
    std::string_view sector = Sector(difat);
    if (sector.size() < sector_size_) return Damaged("table extension sector cut short");
    // Each extension sector holds one number fewer than fits, 127 for 512 bytes; its last four
    // bytes name the next extension sector.
    const std::size_t per = sector_size_ / 4 - 1;
    for (std::size_t i = 0; i < per && fat_list.size() < fat_sectors; ++i) fat_list.push_back(Get32(sector, 4 * i));
    difat = Get32(sector, 4 * per);
  }
  fat_.reserve(fat_list.size() * (sector_size_ / 4));
  for (std::uint32_t n : fat_list) {
    if (n >= sector_count_) return Damaged("table sector past the end of the file");
    std::string_view sector = Sector(n);
    if (sector.size() < sector_size_) return Damaged("table sector cut short");
    for (std::size_t i = 0; i < sector_size_ / 4; ++i) fat_.push_back(Get32(sector, 4 * i));
  }
  // Table slots beyond the file's sectors name nothing that exists, so they are dropped and chains
  // into them fail.
  if (fat_.size() > sector_count_) fat_.resize(sector_count_);

  // The directory.
  Result<std::vector<std::uint32_t>> dir_chain = Chain(fat_, Get32(file_, 0x30), sector_count_);
  if (!dir_chain.ok()) return dir_chain.status();
  if (dir_chain->empty()) return Damaged("no directory");
  for (std::uint32_t n : *dir_chain) {
    std::string_view sector = Sector(n);
    if (sector.size() < sector_size_) return Damaged("directory sector cut short");
    // Four 128-byte records per 512-byte sector, 32 per 4096-byte sector.
    for (std::size_t at = 0; at + 128 <= sector.size(); at += 128) {
      if (entries_.size() >= kMaxCfbEntries) return Damaged("too many directory entries");
      std::string_view raw = sector.substr(at, 128);
      DirEntry entry;
      const std::uint16_t name_bytes = Get16(raw, 0x40);
      // A name length above 64 bytes or odd turns the record into an empty entry; its links are
      // still read, but Fill rejects it if reached.
      if (name_bytes > 64 || name_bytes % 2 != 0) {
        entry.type = kEmpty;
      } else {
        std::u16string name;
        for (std::size_t i = 0; i + 2 <= name_bytes; i += 2) {
          const char16_t c = Get16(raw, i);
          if (c == 0) break;
          name.push_back(c);
        }
        entry.name = Utf16ToUtf8(name);
        entry.type = static_cast<std::uint8_t>(raw[0x42]);
      }
      entry.left = Get32(raw, 0x44);
      entry.right = Get32(raw, 0x48);
      entry.child = Get32(raw, 0x4C);
      entry.start = Get32(raw, 0x74);
      // Version 3 records use only the low 32 bits of the size.
      entry.size = version3_ ? Get32(raw, 0x78) : Get64(raw, 0x78);
      entries_.push_back(std::move(entry));
    }
  }
  // A non-empty directory chain of full sectors always yields at least one record, so index 0
  // exists.
  if (entries_[0].type != kRoot) return Damaged("first directory entry is not the root");
  used_.assign(entries_.size(), false);
  // The root counts as used, so a link back to it from any child is an error.
  used_[0] = true;

  // The mini stream and its table.
  const std::uint32_t minifat_start = Get32(file_, 0x3C);
  // The end marker or the free marker both mean the file has no mini table.
  if (minifat_start != kEndOfChain && minifat_start != kFreeSect) {
    Result<std::vector<std::uint32_t>> chain = Chain(fat_, minifat_start, sector_count_);
    if (!chain.ok()) return chain.status();
    for (std::uint32_t n : *chain) {
      std::string_view sector = Sector(n);
      if (sector.size() < sector_size_) return Damaged("mini table sector cut short");
      for (std::size_t i = 0; i < sector_size_ / 4; ++i) minifat_.push_back(Get32(sector, 4 * i));
    }
  }
  // The mini stream is the root entry's regular-sector stream; its chain may be longer than its
  // size.
  if (entries_[0].size > 0 && entries_[0].start != kEndOfChain) {
    Result<std::string> mini = RegularStream(entries_[0].start, entries_[0].size, false);
    if (!mini.ok()) return mini.status();
    mini_stream_ = std::move(*mini);
  }

  CfbStorage root;
  if (Status s = Fill(entries_[0].child, root, 0); !s.ok()) return s;
  return root;
}

// --- writing -------------------------------------------------------------------

// Entries sort by the length of their name, then by the name in upper case.
bool NameLess(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i] >= u'a' && a[i] <= u'z' ? static_cast<char16_t>(a[i] - 32) : a[i];
    char16_t y = b[i] >= u'a' && b[i] <= u'z' ? static_cast<char16_t>(b[i] - 32) : b[i];
    if (x != y) return x < y;
  }
  return false;
}

// data points into the CfbStorage given to Write, which must stay unchanged until Write returns.
struct OutEntry {
  std::u16string name;
  std::uint8_t type = kEmpty;
  std::uint32_t left = kNoStream;
  std::uint32_t right = kNoStream;
  std::uint32_t child = kNoStream;
  std::uint32_t start = kEndOfChain;
  std::uint64_t size = 0;
  const std::string* data = nullptr;
};

class Writer {
 public:
  Result<std::string> Write(const CfbStorage& root);

 private:
  // Adds the children of a storage; returns the entry of their tree's root.
  Result<std::uint32_t> AddChildren(const CfbStorage& storage, int depth);
  std::uint32_t Balance(std::vector<std::uint32_t>& sorted, std::size_t from, std::size_t to);
  std::vector<OutEntry> entries_;
};

// Makes the middle of sorted[from, to) the root and recurses on both halves: for five children the
// middle one is the root, with the second as its left child and the fourth as its right child.
std::uint32_t Writer::Balance(std::vector<std::uint32_t>& sorted, std::size_t from, std::size_t to) {
  if (from >= to) return kNoStream;
  const std::size_t mid = from + (to - from) / 2;
  const std::uint32_t n = sorted[mid];
  entries_[n].left = Balance(sorted, from, mid);
  entries_[n].right = Balance(sorted, mid + 1, to);
  return n;
}

// Entry numbers follow the order of adding: streams first in map order, then each storage followed
// at once by all its descendants.
Result<std::uint32_t> Writer::AddChildren(const CfbStorage& storage, int depth) {
  if (depth > kMaxCfbDepth) return Status::Error(kErrorInvalidData, "storages nested too deep");
  std::vector<std::uint32_t> children;
  auto add = [&](const std::string& name, std::uint8_t type) -> Status {
    std::u16string wide = Utf8ToUtf16(name);
    // One to 31 UTF-16 units, so the name and its terminating zero fit the 64-byte name field.
    if (wide.empty() || wide.size() > 31) return Status::Error(kErrorInvalidData, "bad entry name: " + name);
    if (entries_.size() >= kMaxCfbEntries) return Status::Error(kErrorInvalidData, "too many entries");
    OutEntry entry;
    entry.name = std::move(wide);
    entry.type = type;
    children.push_back(static_cast<std::uint32_t>(entries_.size()));
    entries_.push_back(std::move(entry));
    return Status::Ok();
  };
  for (const auto& [name, data] : storage.streams) {
    if (Status s = add(name, kStream); !s.ok()) return s;
    // add has just appended the entry, so back() is the new stream.
    entries_.back().data = &data;
    entries_.back().size = data.size();
  }
  for (const auto& [name, child] : storage.storages) {
    if (Status s = add(name, kStorage); !s.ok()) return s;
    const std::uint32_t n = children.back();
    Result<std::uint32_t> sub = AddChildren(child, depth + 1);
    if (!sub.ok()) return sub.status();
    // An empty storage gets kNoStream as its child.
    entries_[n].child = *sub;
  }
  // Only the index list is sorted; entry numbers, and the links already set, stay as they are.
  std::sort(children.begin(), children.end(),
            [this](std::uint32_t a, std::uint32_t b) { return NameLess(entries_[a].name, entries_[b].name); });
  return Balance(children, 0, children.size());
}

Result<std::string> Writer::Write(const CfbStorage& root) {
  OutEntry root_entry;
  root_entry.name = u"Root Entry";
  root_entry.type = kRoot;
  // The root is entry 0, as the reader requires.
  entries_.push_back(root_entry);
  Result<std::uint32_t> top = AddChildren(root, 0);
  if (!top.ok()) return top.status();
  entries_[0].child = *top;

  // The mini stream: small streams, each in whole 64-byte mini sectors.
  std::string mini;
  std::vector<std::uint32_t> minifat;
  for (OutEntry& e : entries_) {
    // Empty streams take no sectors and are written with an end-of-chain start.
    if (e.type != kStream || e.size >= kMiniCutoff || e.size == 0) continue;
    const std::uint32_t first = static_cast<std::uint32_t>(minifat.size());
    const std::size_t count = (e.size + kMiniSectorSize - 1) / kMiniSectorSize;
    for (std::size_t i = 0; i < count; ++i) {
      // Each small stream gets consecutive mini sectors: a 100-byte stream after 3 used mini
      // sectors takes 3 and 4.
      minifat.push_back(i + 1 < count ? first + static_cast<std::uint32_t>(i) + 1 : kEndOfChain);
    }
    e.start = first;
    mini += *e.data;
    // Zero padding to whole mini sectors keeps the next stream starting at its first mini sector
    // times 64.
    mini.resize(minifat.size() * kMiniSectorSize, '\0');
  }

  for (std::size_t sector_size : {std::size_t{512}, std::size_t{4096}}) {
    const std::size_t per = sector_size / 4;
    auto sectors = [&](std::uint64_t bytes) { return static_cast<std::size_t>((bytes + sector_size - 1) / sector_size); };
    const std::size_t dir_sectors = sectors(entries_.size() * 128);
    const std::size_t minifat_sectors = sectors(minifat.size() * 4);
    const std::size_t mini_sectors = sectors(mini.size());
    std::size_t data_sectors = dir_sectors + minifat_sectors + mini_sectors;
    for (const OutEntry& e : entries_) {
      if (e.type == kStream && e.size >= kMiniCutoff) data_sectors += sectors(e.size);
    }
    std::size_t fat_sectors = 1;
    while (fat_sectors * per < data_sectors + fat_sectors) ++fat_sectors;
    // No extension sectors are written, so more than 109 table sectors moves on to 4096-byte
    // sectors, and past that the write fails.
    if (fat_sectors > kHeaderDifat) continue;

    const std::size_t total = fat_sectors + data_sectors;
    std::vector<std::uint32_t> fat(fat_sectors * per, kFreeSect);
    std::uint32_t next = 0;
    // The table's own sectors come first, sectors 0 to fat_sectors - 1, matching the header list
    // written below.
    for (std::size_t i = 0; i < fat_sectors; ++i) fat[next++] = kFatSect;
    // Hands out the next count sectors as one consecutive chain, or end-of-chain for none.
    auto chain = [&](std::size_t count) -> std::uint32_t {
      if (count == 0) return kEndOfChain;
      const std::uint32_t first = next;
      for (std::size_t i = 0; i < count; ++i, ++next) fat[next] = i + 1 < count ? next + 1 : kEndOfChain;
      return first;
    };
    const std::uint32_t dir_start = chain(dir_sectors);
    const std::uint32_t minifat_start = chain(minifat_sectors);
    const std::uint32_t mini_start = chain(mini_sectors);
    std::vector<std::uint32_t> big_start(entries_.size(), kEndOfChain);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const OutEntry& e = entries_[i];
      if (e.type == kStream && e.size >= kMiniCutoff) big_start[i] = chain(sectors(e.size));
    }

    // One extra sector-sized slot for the header.
    std::string out((total + 1) * sector_size, '\0');
    std::memcpy(out.data(), kSignature, 8);
    Put16(out, 0x18, 0x003E);
    Put16(out, 0x1A, sector_size == 512 ? 3 : 4);
    Put16(out, 0x1C, 0xFFFE);
    Put16(out, 0x1E, sector_size == 512 ? 9 : 12);
    Put16(out, 0x20, 6);
    // The directory sector count is written as 0 for 512-byte sectors.
    Put32(out, 0x28, sector_size == 512 ? 0 : static_cast<std::uint32_t>(dir_sectors));
    Put32(out, 0x2C, static_cast<std::uint32_t>(fat_sectors));
    Put32(out, 0x30, dir_start);
    Put32(out, 0x38, kMiniCutoff);
    Put32(out, 0x3C, minifat_sectors ? minifat_start : kEndOfChain);
    Put32(out, 0x40, static_cast<std::uint32_t>(minifat_sectors));
    Put32(out, 0x44, kEndOfChain);
    Put32(out, 0x48, 0);
    for (std::size_t i = 0; i < kHeaderDifat; ++i) {
      Put32(out, 0x4C + 4 * i, i < fat_sectors ? static_cast<std::uint32_t>(i) : kFreeSect);
    }
    auto at = [&](std::uint32_t sector) { return (static_cast<std::size_t>(sector) + 1) * sector_size; };
    for (std::size_t i = 0; i < fat.size(); ++i) Put32(out, at(0) + 4 * i, fat[i]);
    // Directory.
    for (std::size_t i = 0; i < dir_sectors * sector_size / 128; ++i) {
      const std::size_t base = at(dir_start) + i * 128;
      // Spare records in the last directory sector stay zero-filled, as empty entries, with all
      // three links set to none.
      if (i >= entries_.size()) {
        Put32(out, base + 0x44, kNoStream);
        Put32(out, base + 0x48, kNoStream);
        Put32(out, base + 0x4C, kNoStream);
        continue;
      }
      const OutEntry& e = entries_[i];
      for (std::size_t c = 0; c < e.name.size(); ++c) Put16(out, base + 2 * c, e.name[c]);
      // The length in bytes counts the terminating zero.
      Put16(out, base + 0x40, static_cast<std::uint16_t>((e.name.size() + 1) * 2));
      out[base + 0x42] = static_cast<char>(e.type);
      out[base + 0x43] = 1;  // black: a balanced tree of black nodes is a valid tree
      Put32(out, base + 0x44, e.left);
      Put32(out, base + 0x48, e.right);
      Put32(out, base + 0x4C, e.child);
      std::uint32_t start = 0;
      std::uint64_t size = 0;
      if (e.type == kRoot) {
        // The root entry's start and size describe the mini stream.
        start = mini.empty() ? kEndOfChain : mini_start;
        size = mini.size();
      } else if (e.type == kStream) {
        start = e.size == 0 ? kEndOfChain : e.size < kMiniCutoff ? e.start : big_start[i];
        size = e.size;
      }
      Put32(out, base + 0x74, start);
      Put64(out, base + 0x78, size);
    }
    for (std::size_t i = 0; i < minifat_sectors * per; ++i) {
      // Mini table slots past the used ones are marked free.
      Put32(out, at(minifat_start) + 4 * i, i < minifat.size() ? minifat[i] : kFreeSect);
    }
    if (!mini.empty()) std::memcpy(out.data() + at(mini_start), mini.data(), mini.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (big_start[i] != kEndOfChain) std::memcpy(out.data() + at(big_start[i]), entries_[i].data->data(), entries_[i].size);
    }
    return out;
  }
  return Status::Error(kErrorInvalidData, "contents too large for a compound file");
}

}  // namespace

// Stream and Storage return pointers into the maps, valid while this storage is neither changed
// nor destroyed.
const std::string* CfbStorage::Stream(std::string_view name) const {
  auto it = streams.find(std::string(name));
  return it == streams.end() ? nullptr : &it->second;
}

const CfbStorage* CfbStorage::Storage(std::string_view name) const {
  auto it = storages.find(std::string(name));
  return it == storages.end() ? nullptr : &it->second;
}

// The returned tree owns copies of every stream, so it does not depend on file after the call.
Result<CfbStorage> ReadCfb(std::string_view file) { return Reader(file).Read(); }

Result<std::string> WriteCfb(const CfbStorage& root) { return Writer().Write(root); }

}  // namespace vek::mailbox
