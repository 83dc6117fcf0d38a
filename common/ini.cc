/*
 * Reads and writes INI settings files in two ways. IniFile keeps nothing: each read loads the file
 * and scans its lines with ScanFirstSection, and each write loads and parses it into a Document,
 * applies one change and writes it back through platform::WriteFileAtomic only if something
 * changed. BigIniFile parses the file once into a Document, at construction or first use, answers
 * reads from it, holds changes in memory under a dirty flag and writes them on Flush or Close, or
 * hands them out through CloseForWrite. In both, names compare without ASCII letter case and only
 * the first section of a name answers reads.
 */
#include "common/ini.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/files.h"

namespace vek {
namespace {

// The line feed is not among these because lines are already split on it.
constexpr std::string_view kBlanks = " \t\r\v\f";
constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Ends a Section::next_same chain.
constexpr std::uint32_t kNoSection = std::numeric_limits<std::uint32_t>::max();
// Sections with more lines than this get a hashed key index; shorter ones
// (most sections of an index file) are searched directly, which is faster
// and needs no memory.
constexpr std::size_t kKeyIndexThreshold = 16;

std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  // An empty result still points into text: line offsets are taken from it.
  if (first == std::string_view::npos) return text.substr(text.size());
  const std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

// ASCII folding only: bytes outside A-Z, UTF-8 sequences included, compare exactly.
char FoldChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldChar(a[i]) != FoldChar(b[i])) return false;
  }
  return true;
}

bool HasLineBreakOrNul(std::string_view text) {
  // The explicit length 3 keeps the NUL in the set; a plain literal would stop before it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

Status Invalid(std::string_view what, std::string_view text) {
  // Example: Invalid("INI key not writable:", "a=b") gives the message INI key not writable:
  // "a=b".
  return Status::Error(kErrorInvalidParameter, std::string(what) + " \"" + std::string(text) + "\"");
}

// Texts that would read back differently or break the file's structure.
Status CheckNames(std::string_view section, std::string_view key, std::string_view value) {
  // A ']' would end the header early and a line break would split it.
  if (HasLineBreakOrNul(section) || section.find(']') != std::string_view::npos) {
    return Invalid("INI section name not writable:", section);
  }
  // The key is judged after trimming, as Set stores it: an empty key, or one starting with ';' or
  // '[', would read back as a blank, comment or header line, and an '=' would move the split into
  // the value.
  const std::string_view trimmed_key = Trim(key);
  if (trimmed_key.empty() || HasLineBreakOrNul(key) || key.find('=') != std::string_view::npos ||
      trimmed_key.front() == ';' || trimmed_key.front() == '[') {
    return Invalid("INI key not writable:", key);
  }
  // A value may hold '=' or ';', since ClassifyLine splits at the first '=' and only the start of
  // a line marks a comment.
  if (HasLineBreakOrNul(value)) return Invalid("INI value not writable for key", key);
  return Status::Ok();
}

// ---------------------------------------------------------------------------
// Lines.

enum class LineKind : std::uint8_t { kOther, kBlank, kSection, kEntry, kDamaged, kRemoved };

// The views point into the classified line; name stays empty for blank, other and damaged lines.
struct ParsedLine {
  LineKind kind = LineKind::kOther;
  std::string_view name;  // section name or key
  std::string_view value;
  bool unclosed_header = false;
};

// Comment lines, lines without '=' and lines with an empty key stay kOther: kept in the file but
// never read.
ParsedLine ClassifyLine(std::string_view line) {
  ParsedLine parsed;
  // A NUL anywhere makes the whole line damaged, before any trimming.
  if (line.find('\0') != std::string_view::npos) {
    parsed.kind = LineKind::kDamaged;
    return parsed;
  }
  const std::string_view text = Trim(line);
  if (text.empty()) {
    parsed.kind = LineKind::kBlank;
  } else if (text.front() == '[') {
    parsed.kind = LineKind::kSection;
    const std::size_t close = text.find(']');
    // An unclosed header still names a section: "[abc" reads as [abc].
    parsed.unclosed_header = close == std::string_view::npos;
    // Text after the ']' is ignored: "[a] x" names section a.
    parsed.name = Trim(parsed.unclosed_header ? text.substr(1) : text.substr(1, close - 1));
  } else if (text.front() != ';') {
    const std::size_t equals = text.find('=');
    if (equals != std::string_view::npos) {
      // The split is at the first '=': "a = b=c" gives key a and value b=c.
      parsed.name = Trim(text.substr(0, equals));
      if (!parsed.name.empty()) {
        parsed.kind = LineKind::kEntry;
        parsed.value = Trim(text.substr(equals + 1));
      }
    }
  }
  return parsed;
}

// Splits text into lines without their line ends; LF or CR LF.
class LineSplitter {
 public:
  explicit LineSplitter(std::string_view text) : text_(text) {
    // The byte order mark is dropped from the text and only remembered, so the first line can
    // still be a header and Serialize can put it back.
    if (text_.starts_with(kBom)) {
      bom_ = true;
      text_.remove_prefix(kBom.size());
    }
    const std::size_t first_end = text_.find('\n');
    // The first line sets the style for the whole document: CR LF if it ends that way or if there
    // is no LF at all, so empty and one-line files count as CR LF.
    crlf_ = first_end == std::string_view::npos || (first_end > 0 && text_[first_end - 1] == '\r');
  }

  bool Next(std::string_view* line) {
    if (text_.empty()) return false;
    ++line_number_;
    const std::size_t end = text_.find('\n');
    // A text ending in LF yields no extra empty line after it.
    if (end == std::string_view::npos) {
      *line = text_;
      text_ = {};
      unterminated_ = true;
    } else {
      *line = text_.substr(0, end);
      text_.remove_prefix(end + 1);
    }
    // A CR is stripped only at the end of a line, right before its LF or at the end of the text.
    if (line->ends_with('\r')) line->remove_suffix(1);
    return true;
  }

  std::size_t line_number() const { return line_number_; }
  // The line just returned was the last one and had no line end.
  bool unterminated() const { return unterminated_; }
  bool bom() const { return bom_; }
  bool crlf() const { return crlf_; }

 private:
  std::string_view text_;
  std::size_t line_number_ = 0;
  bool unterminated_ = false;
  bool bom_ = false;
  bool crlf_ = true;
};

// The complaints about one line, if any.
void WarnAbout(std::string_view path, const LineSplitter& lines, const ParsedLine& parsed,
               std::vector<std::string>* warnings) {
  if (warnings == nullptr) return;
  const bool unclosed = parsed.kind == LineKind::kSection && parsed.unclosed_header;
  // An unterminated last line that is blank raises nothing.
  const bool cut = lines.unterminated() && parsed.kind != LineKind::kBlank;
  if (parsed.kind != LineKind::kDamaged && !unclosed && !cut) return;
  // line_number counts from 1 and refers to the line Next just returned.
  const std::string where = std::string(path) + ":" + std::to_string(lines.line_number()) + ": ";
  if (parsed.kind == LineKind::kDamaged) {
    warnings->push_back(where + "damaged line (holds a NUL byte) skipped");
  } else if (unclosed) {
    warnings->push_back(where + "section line without \"]\" read as [" + std::string(parsed.name) + "]");
  }
  if (cut) {
    warnings->push_back(where + "last line has no line end; the file may be cut short");
  }
}

// Visits the lines of the first section named `section` (the one a read
// answers from): visit(const ParsedLine&) returns false to stop. Returns
// false when the section is missing.
template <typename Visit>
bool ScanFirstSection(std::string_view text, std::string_view section, Visit&& visit) {
  // Header names are trimmed by ClassifyLine, so the wanted name is trimmed too.
  section = Trim(section);
  LineSplitter lines(text);
  std::string_view line;
  bool inside = false;
  while (lines.Next(&line)) {
    const ParsedLine parsed = ClassifyLine(line);
    // Headers before the match only update inside; the first header after the match ends the scan,
    // so a later section of the same name is never visited.
    if (parsed.kind == LineKind::kSection) {
      if (inside) return true;
      inside = EqualsFolded(parsed.name, section);
    } else if (inside && !visit(parsed)) {
      return true;
    }
  }
  // Reaching the end of the text while inside means the section was the last one.
  return inside;
}

// Names compared without letter case, hashed the same way, so maps can be
// keyed by the names as they stand in the file.
struct FoldedHash {
  // Folding before hashing keeps the hash in step with FoldedEqual: "Key" and "KEY" hash alike.
  std::size_t operator()(std::string_view text) const {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (char c : text) {
      hash ^= static_cast<unsigned char>(FoldChar(c));
      hash *= 1099511628211ull;
    }
    return static_cast<std::size_t>(hash);
  }
};
struct FoldedEqual {
  bool operator()(std::string_view a, std::string_view b) const { return EqualsFolded(a, b); }
};
// The viewed texts must outlive the map.
template <typename Value>
using NameMap = std::unordered_map<std::string_view, Value, FoldedHash, FoldedEqual>;

// Tells whether a name was seen before (letter case ignored); the names
// must outlive it.
class DistinctNames {
 public:
  // Returns true only for the first spelling of a name; a later one in any case returns false.
  bool Add(std::string_view name) { return seen_.insert(name).second; }

 private:
  std::unordered_set<std::string_view, FoldedHash, FoldedEqual> seen_;
};

// ---------------------------------------------------------------------------
// The whole file in memory, used by every write and by BigIniFile.

// Texts of new and changed lines, in large blocks that never move, so lines
// and maps can refer to them by view.
class TextArena {
 public:
  // A text larger than the room left starts a new block of at least 64 KiB or the text's size, and
  // the rest of the old block stays unused. Earlier views stay valid because blocks are neither
  // moved nor freed while the arena lives.
  std::string_view Copy(std::string_view text) {
    if (text.size() > free_) {
      const std::size_t size = std::max(kBlockSize, text.size());
      blocks_.push_back(std::make_unique<char[]>(size));
      next_ = blocks_.back().get();
      free_ = size;
    }
    std::copy(text.begin(), text.end(), next_);
    const std::string_view copy(next_, text.size());
    next_ += text.size();
    free_ -= text.size();
    return copy;
  }

 private:
  static constexpr std::size_t kBlockSize = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t free_ = 0;
};

// A line of the document: a view of its text (in the loaded file or the
// arena) and where its name and value are.
class Line {
 public:
  Line() = default;
  // parsed must view into text, as ClassifyLine(text) gives; name and value are kept as 32-bit
  // offsets, so they follow text when the Line is copied.
  Line(std::string_view text, const ParsedLine& parsed) : text_(text), kind_(parsed.kind) {
    if (!parsed.name.empty()) {
      name_off_ = static_cast<std::uint32_t>(parsed.name.data() - text.data());
      name_len_ = static_cast<std::uint32_t>(parsed.name.size());
    }
    if (kind_ == LineKind::kEntry) {
      value_off_ = static_cast<std::uint32_t>(parsed.value.data() - text.data());
      value_len_ = static_cast<std::uint32_t>(parsed.value.size());
    }
  }
  // A new line made of text that is already well formed.
  static Line Make(std::string_view text) { return Line(text, ClassifyLine(text)); }

  LineKind kind() const { return kind_; }
  std::string_view text() const { return text_; }
  std::string_view name() const { return text_.substr(name_off_, name_len_); }
  std::string_view value() const { return text_.substr(value_off_, value_len_); }
  bool IsEntry(std::string_view key) const { return kind_ == LineKind::kEntry && EqualsFolded(name(), key); }
  // A removed line has no text and Serialize skips it; its slot keeps the positions of later lines
  // that keys refers to.
  void Remove() { *this = Line(); kind_ = LineKind::kRemoved; }

 private:
  std::string_view text_;
  LineKind kind_ = LineKind::kOther;
  std::uint32_t name_off_ = 0;
  std::uint32_t name_len_ = 0;
  std::uint32_t value_off_ = 0;
  std::uint32_t value_len_ = 0;
};

struct Section {
  Line header;
  std::vector<Line> lines;     // the body up to its last non-blank line
  std::vector<Line> trailing;  // blank lines before the next section
  std::uint32_t next_same = kNoSection;  // the next section of the same name
  bool first_of_name = false;            // the one reads answer from
  // An erased section keeps its slot but is skipped by Serialize and HoldsSecret.
  bool erased = false;
  // Key -> line of its first entry, built on first need for long sections
  // and kept up to date after that.
  mutable NameMap<std::uint32_t> keys;
  mutable bool indexed = false;

  // Up to 16 lines are searched in order; longer sections build keys on the first call, where
  // try_emplace keeps the first line of each key, so both ways return the first entry.
  const Line* Find(std::string_view key) const {
    if (lines.size() <= kKeyIndexThreshold) {
      for (const Line& line : lines) {
        if (line.IsEntry(key)) return &line;
      }
      return nullptr;
    }
    if (!indexed) {
      for (std::uint32_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind() == LineKind::kEntry) keys.try_emplace(lines[i].name(), i);
      }
      indexed = true;
    }
    const auto found = keys.find(key);
    return found == keys.end() ? nullptr : &lines[found->second];
  }
  Line* Find(std::string_view key) { return const_cast<Line*>(std::as_const(*this).Find(key)); }

  void Append(Line line) {
    // Appending at the end leaves every stored index valid, and try_emplace keeps an earlier entry
    // of the same key as the one found.
    if (indexed) keys.try_emplace(line.name(), static_cast<std::uint32_t>(lines.size()));
    lines.push_back(line);
  }

  // Every entry of the key in this section is removed, not only the first, so a later duplicate
  // cannot answer after a delete.
  bool RemoveKey(std::string_view key) {
    bool removed = false;
    for (Line& line : lines) {
      if (line.IsEntry(key)) {
        line.Remove();
        removed = true;
      }
    }
    if (removed && indexed) keys.erase(key);
    return removed;
  }
};

class Document {
 public:
  // Takes ownership of text; text_ is held through a unique_ptr so the characters every Line views
  // stay in place when the Document is moved, which a moved small std::string need not do.
  static Document Parse(std::string text, std::string_view path, std::vector<std::string>* warnings) {
    Document doc;
    doc.text_ = std::make_unique<std::string>(std::move(text));
    const std::string_view all = *doc.text_;
    // One section per line that starts with "[" at most: no regrowth below.
    std::size_t headers = all.starts_with('[') ? 1 : 0;
    for (std::size_t at = all.find("\n["); at != std::string_view::npos; at = all.find("\n[", at + 2)) ++headers;
    doc.sections_.reserve(headers);
    doc.by_name_.reserve(headers);

    LineSplitter lines(all);
    doc.bom_ = lines.bom();
    doc.crlf_ = lines.crlf();
    std::string_view raw;
    while (lines.Next(&raw)) {
      const ParsedLine parsed = ClassifyLine(raw);
      // Warnings are gathered only when the caller passes a vector; IniFile::Modify passes
      // nullptr.
      WarnAbout(path, lines, parsed, warnings);
      switch (parsed.kind) {
        // Damaged lines are dropped here, so a later write leaves them out of the file.
        case LineKind::kDamaged:
        case LineKind::kRemoved:
          break;
        case LineKind::kSection:
          doc.AddSection(Line(raw, parsed));
          break;
        case LineKind::kBlank:
          // Blank lines wait in trailing until a non-blank line shows they are inside the body.
          // Example: "a=1", "", "b=2", "", "[next]" gives lines a=1, blank, b=2 and one trailing
          // blank, so an appended c=3 lands after b=2 and the blank before [next] stays.
          if (doc.sections_.empty()) doc.preamble_.emplace_back(raw, parsed);
          else doc.sections_.back().trailing.emplace_back(raw, parsed);
          break;
        default:
          if (doc.sections_.empty()) {
            // Nothing before the first section is read, only kept.
            doc.preamble_.emplace_back(raw, ParsedLine{});
            break;
          }
          Section& section = doc.sections_.back();
          section.lines.insert(section.lines.end(), section.trailing.begin(), section.trailing.end());
          section.trailing.clear();
          section.lines.emplace_back(raw, parsed);
      }
    }
    return doc;
  }

  std::string Serialize() const {
    // Every kept line gets the document's line end, so mixed endings come out in one style and a
    // last line without an end gets one.
    const std::string_view eol = crlf_ ? "\r\n" : "\n";
    std::string out;
    out.reserve(text_ ? text_->size() + text_->size() / 8 : 0);
    if (bom_) out += kBom;
    auto put = [&](const Line& line) {
      if (line.kind() == LineKind::kRemoved) return;
      out += line.text();
      out += eol;
    };
    for (const Line& line : preamble_) put(line);
    for (const Section& section : sections_) {
      if (section.erased) continue;
      put(section.header);
      for (const Line& line : section.lines) put(line);
      for (const Line& line : section.trailing) put(line);
    }
    return out;
  }

  const Section* FindSection(std::string_view name) const {
    // Looks up the trimmed name without letter case and returns the first live section of that
    // name, the one reads answer from.
    const auto found = by_name_.find(Trim(name));
    return found == by_name_.end() ? nullptr : &sections_[found->second.first];
  }
  Section* FindSection(std::string_view name) {
    return const_cast<Section*>(std::as_const(*this).FindSection(name));
  }

  const Line* Find(std::string_view section, std::string_view key) const {
    const Section* found = FindSection(section);
    return found == nullptr ? nullptr : found->Find(Trim(key));
  }

  // Returns whether the document changed. The names are checked already.
  bool Set(std::string_view section, std::string_view key, std::string_view value) {
    // All three are trimmed, so Set(" s ", "k ", " v") writes k=v under [s] and a value's outer
    // blanks are lost.
    section = Trim(section);
    key = Trim(key);
    value = Trim(value);
    Section* target = FindSection(section);
    Line* line = target == nullptr ? nullptr : target->Find(key);
    // An equal value, compared with case, leaves the document untouched and reports no change, so
    // no write follows.
    if (line != nullptr && line->value() == value) return false;
    // A changed entry keeps the spelling of its key in the file.
    if (line != nullptr) key = line->name();
    std::string text;
    text.reserve(key.size() + 1 + value.size());
    text.append(key).append("=").append(value);
    // The new text is classified again to get its offsets; CheckNames has already made sure it is
    // an entry.
    const Line entry = Line::Make(arena_.Copy(text));
    if (line != nullptr) {
      *line = entry;
      return true;
    }
    // A missing section is created at the end of the file under its trimmed name.
    if (target == nullptr) target = &AddSection(Line::Make(arena_.Copy("[" + std::string(section) + "]")));
    target->Append(entry);
    return true;
  }

  // Erases every section of the name, duplicates included, by walking the next_same chain; a later
  // Set then creates a new section at the end.
  bool EraseSection(std::string_view name) {
    const auto found = by_name_.find(Trim(name));
    if (found == by_name_.end()) return false;
    const std::uint32_t first = found->second.first;
    by_name_.erase(found);
    for (std::uint32_t i = first; i != kNoSection; i = sections_[i].next_same) {
      // The slot stays, so the indexes of other sections hold; the memory goes now.
      Section& section = sections_[i];
      section.erased = true;
      section.first_of_name = false;
      section.lines = {};
      section.trailing = {};
      section.keys = {};
    }
    return true;
  }

  // Only the first section of the name loses the key; duplicate sections keep their entries.
  bool DeleteKey(std::string_view section, std::string_view key) {
    Section* found = FindSection(section);
    return found != nullptr && found->RemoveKey(Trim(key));
  }

  // Names come in file order of their first section, with its spelling; sections added by Set
  // follow at the end.
  std::vector<std::string> SectionNames() const {
    std::vector<std::string> names;
    names.reserve(by_name_.size());
    for (const Section& section : sections_) {
      if (section.first_of_name) names.emplace_back(section.header.name());
    }
    return names;
  }

  // Whether a secret is kept here: a non-empty value under one of
  // kSecretKeys, in any section.
  bool HoldsSecret() const {
    // Duplicate sections are scanned too, though reads never answer from them; the preamble is
    // not.
    for (const Section& section : sections_) {
      if (section.erased) continue;
      for (const Line& line : section.lines) {
        if (line.kind() != LineKind::kEntry || line.value().empty()) continue;
        for (std::string_view key : kSecretKeys) {
          if (EqualsFolded(line.name(), key)) return true;
        }
      }
    }
    return false;
  }

  // Visits every key of the section that reads, each once, first line first.
  template <typename Visit>
  void ForEachKey(std::string_view name, Visit&& visit) const {
    // Only the first section of the name counts; a key that appears twice is visited once, with
    // its first value.
    const Section* section = FindSection(name);
    if (section == nullptr) return;
    DistinctNames seen;
    for (const Line& line : section->lines) {
      if (line.kind() == LineKind::kEntry && seen.Add(line.name())) visit(line.name(), line.value());
    }
  }

 private:
  struct Chain {
    std::uint32_t first;  // the section reads answer from
    std::uint32_t last;   // the last duplicate
  };

  // The map key views the header's own text, which lives in text_ or arena_ as long as the
  // Document does. A repeated name is linked after the chain's last section and does not become
  // first_of_name.
  Section& AddSection(Line header) {
    const auto index = static_cast<std::uint32_t>(sections_.size());
    Section& section = sections_.emplace_back();
    section.header = header;
    const auto [found, added] = by_name_.try_emplace(header.name(), Chain{index, index});
    if (added) {
      section.first_of_name = true;
    } else {
      sections_[found->second.last].next_same = index;
      found->second.last = index;
    }
    return section;
  }

  std::unique_ptr<std::string> text_;  // the loaded file; unchanged lines point into it
  TextArena arena_;                    // new and changed lines
  std::vector<Line> preamble_;
  std::vector<Section> sections_;
  NameMap<Chain> by_name_;  // name -> the live sections of that name
  bool crlf_ = true;
  bool bom_ = false;
};

// Joins key and value with '=' and no blanks, e.g. "Port=25".
std::string KeyValue(std::string_view key, std::string_view value) {
  std::string out;
  out.reserve(key.size() + 1 + value.size());
  return out.append(key).append("=").append(value);
}

// Any integer ParseIniInteger accepts counts, nonzero as true: "0x10" is true and "0" false, while
// "yes" or an empty value gives fallback.
bool ReadBoolValue(bool found, std::string_view text, bool fallback) {
  std::int64_t value = 0;
  if (!found || !ParseIniInteger(text, &value)) return fallback;
  return value != 0;
}

// Settings that keep a secret are for root and the administrators only, on
// every write, whatever the file allowed before.
platform::FileAccess AccessFor(const Document& doc) {
  return doc.HoldsSecret() ? platform::FileAccess::kAdministrators : platform::FileAccess::kAsBefore;
}

}  // namespace

// Accepts outer blanks, one sign, then decimal digits or 0x/0X with hex digits. Anything else, no
// digits at all ("-", "0x" alone) or a value out of int64 range fails and leaves *value untouched.
bool ParseIniInteger(std::string_view text, std::int64_t* value) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  // The magnitude may reach 2^63 for the most negative value.
  const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
  std::uint64_t magnitude = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    // Checks before multiplying that magnitude * base + digit stays within limit. For
    // "9223372036854775808" the last step needs 922337203685477580 <= (9223372036854775807 - 8) /
    // 10 = 922337203685477579, which fails; with a '-' the limit is one higher and it passes.
    if (magnitude > (limit - digit) / base) return false;
    magnitude = magnitude * base + digit;
  }
  *value = negative ? static_cast<std::int64_t>(~magnitude + 1) : static_cast<std::int64_t>(magnitude);
  return true;
}

// ---------------------------------------------------------------------------
// IniFile

IniFile::IniFile(std::string windows_path) : path_(std::move(windows_path)) {}
IniFile::IniFile(std::string windows_path, unsigned new_file_mode)
    : path_(std::move(windows_path)), new_file_mode_(new_file_mode) {}

// A missing file reads as empty, so reads give fallbacks and the first write creates it; other
// read errors are passed on.
Result<std::string> IniFile::Load() const {
  Result<std::string> text = platform::ReadWholeFile(path_);
  if (!text.ok() && text.status().code() == kErrorFileNotFound) return std::string();
  return text;
}

template <typename Change>
Status IniFile::Modify(Change&& change) {
  Result<std::string> text = Load();
  if (!text.ok()) return text.status();
  Document doc = Document::Parse(std::move(*text), path_, nullptr);
  if (!change(doc)) return Status::Ok();
  return platform::WriteFileAtomic(path_, doc.Serialize(), new_file_mode_, AccessFor(doc));
}

// Scans the raw text without building a Document: the first entry of the key in the first section
// of the name wins, and a load error or a missing key gives fallback.
std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view fallback) const {
  const Result<std::string> text = Load();
  if (!text.ok()) return std::string(fallback);
  key = Trim(key);
  std::string value(fallback);
  ScanFirstSection(*text, section, [&](const ParsedLine& line) {
    if (line.kind != LineKind::kEntry || !EqualsFolded(line.name, key)) return true;
    value = line.value;
    return false;
  });
  return value;
}

std::int64_t IniFile::ReadInteger(std::string_view section, std::string_view key, std::int64_t fallback) const {
  std::int64_t value = 0;
  // A missing key reads as "", which ParseIniInteger rejects, so it gives fallback like any
  // non-number.
  return ParseIniInteger(ReadString(section, key, ""), &value) ? value : fallback;
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool fallback) const {
  // found is passed as true here: a missing key arrives as an empty text, which ReadBoolValue
  // already turns into fallback.
  return ReadBoolValue(true, ReadString(section, key, ""), fallback);
}

Status IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // Names are checked before the file is read, so a rejected name leaves the file unread and
  // unchanged.
  if (Status checked = CheckNames(section, key, value); !checked.ok()) return checked;
  return Modify([&](Document& doc) { return doc.Set(section, key, value); });
}

Status IniFile::WriteInteger(std::string_view section, std::string_view key, std::int64_t value) {
  return WriteString(section, key, std::to_string(value));
}

Status IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  return WriteString(section, key, value ? "1" : "0");
}

Status IniFile::EraseSection(std::string_view section) {
  // Erasing a section that is not there reports Ok and writes nothing.
  return Modify([&](Document& doc) { return doc.EraseSection(section); });
}

Status IniFile::DeleteKey(std::string_view section, std::string_view key) {
  return Modify([&](Document& doc) { return doc.DeleteKey(section, key); });
}

bool IniFile::SectionExists(std::string_view section) const {
  const Result<std::string> text = Load();
  // The visitor stops at the first line, so the answer is whether the header was found, even for
  // an empty section.
  return text.ok() && ScanFirstSection(*text, section, [](const ParsedLine&) { return false; });
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
  const Result<std::string> text = Load();
  if (!text.ok()) return false;
  key = Trim(key);
  bool found = false;
  // found is set anew on each line and stops the scan once true.
  ScanFirstSection(*text, section, [&](const ParsedLine& line) {
    found = line.kind == LineKind::kEntry && EqualsFolded(line.name, key);
    return !found;
  });
  return found;
}

// Unlike the other reads this scans the whole file: each distinct section name once, in order of
// first appearance and with its first spelling.
std::vector<std::string> IniFile::ReadSections() const {
  std::vector<std::string> names;
  const Result<std::string> text = Load();
  if (!text.ok()) return names;
  DistinctNames seen;
  LineSplitter lines(*text);
  std::string_view line;
  while (lines.Next(&line)) {
    const ParsedLine parsed = ClassifyLine(line);
    if (parsed.kind == LineKind::kSection && seen.Add(parsed.name)) names.emplace_back(parsed.name);
  }
  return names;
}

std::vector<std::string> IniFile::ReadSection(std::string_view section) const {
  std::vector<std::string> keys;
  const Result<std::string> text = Load();
  if (!text.ok()) return keys;
  DistinctNames seen;
  ScanFirstSection(*text, section, [&](const ParsedLine& line) {
    if (line.kind == LineKind::kEntry && seen.Add(line.name)) keys.emplace_back(line.name);
    return true;
  });
  return keys;
}

// Entries of the first section only, each key once with its first value, as "key=value".
std::vector<std::string> IniFile::ReadSectionValues(std::string_view section) const {
  std::vector<std::string> values;
  const Result<std::string> text = Load();
  if (!text.ok()) return values;
  DistinctNames seen;
  ScanFirstSection(*text, section, [&](const ParsedLine& line) {
    if (line.kind == LineKind::kEntry && seen.Add(line.name)) values.push_back(KeyValue(line.name, line.value));
    return true;
  });
  return values;
}

// A read error becomes the single warning; a missing file gives none, since Load reads it as
// empty.
std::vector<std::string> IniFile::Check() const {
  std::vector<std::string> warnings;
  const Result<std::string> text = Load();
  if (!text.ok()) {
    warnings.push_back(path_ + ": " + text.status().message());
    return warnings;
  }
  LineSplitter lines(*text);
  std::string_view line;
  while (lines.Next(&line)) WarnAbout(path_, lines, ClassifyLine(line), &warnings);
  return warnings;
}

// ---------------------------------------------------------------------------
// BigIniFile

struct BigIniFile::Impl {
  std::string path;
  unsigned new_file_mode = 0644;
  Document doc;
  std::vector<std::string> warnings;
  // The read error, if any; Flush returns it instead of replacing a file that could not be read
  // with a document holding only the new changes.
  Status load_status;
  bool dirty = false;
  bool closed = false;
  bool loaded = false;
  // Whether the file last read or written held any bytes; handed on in PendingWrite.
  bool had_contents = false;

  // The contents, read when first needed (never after Close).
  Document& Doc() {
    if (!loaded) {
      // loaded is set before Load, so a failed read is not retried on later calls.
      loaded = true;
      if (!closed) Load();
    }
    return doc;
  }

  // A missing file leaves an empty document and an Ok status; other errors are kept in load_status
  // and warnings, and the document stays empty.
  void Load() {
    Result<std::string> text = platform::ReadWholeFile(path);
    if (!text.ok()) {
      if (text.status().code() != kErrorFileNotFound) {
        load_status = text.status();
        warnings.push_back(path + ": " + text.status().message());
      }
      return;
    }
    had_contents = !text->empty();
    doc = Document::Parse(std::move(*text), path, &warnings);
  }

  Status Changeable() const {
    if (closed) return Status::Error(kErrorInvalidHandle, path + ": changed after Close");
    return Status::Ok();
  }
};

BigIniFile::BigIniFile(std::string windows_path) : BigIniFile(std::move(windows_path), 0644) {}

// This constructor, like the one-argument one, reads the file at once.
BigIniFile::BigIniFile(std::string windows_path, unsigned new_file_mode) : impl_(std::make_unique<Impl>()) {
  impl_->path = std::move(windows_path);
  impl_->new_file_mode = new_file_mode;
  impl_->Doc();
}

// Load::kNow reads at once; otherwise the first read, write, warnings or load_status call reads.
// new_file_mode keeps Impl's 0644.
BigIniFile::BigIniFile(std::string windows_path, Load when) : impl_(std::make_unique<Impl>()) {
  impl_->path = std::move(windows_path);
  if (when == Load::kNow) impl_->Doc();
}

BigIniFile::~BigIniFile() = default;
BigIniFile::BigIniFile(BigIniFile&&) noexcept = default;
BigIniFile& BigIniFile::operator=(BigIniFile&&) noexcept = default;

std::string BigIniFile::ReadString(std::string_view section, std::string_view key,
                                   std::string_view fallback) const {
  // Document::Find trims section and key and answers from the first section of the name, changes
  // not yet flushed included.
  const Line* line = impl_->Doc().Find(section, key);
  return std::string(line == nullptr ? fallback : line->value());
}

std::int64_t BigIniFile::ReadInteger(std::string_view section, std::string_view key, std::int64_t fallback) const {
  const Line* line = impl_->Doc().Find(section, key);
  std::int64_t value = 0;
  return line != nullptr && ParseIniInteger(line->value(), &value) ? value : fallback;
}

bool BigIniFile::ReadBool(std::string_view section, std::string_view key, bool fallback) const {
  const Line* line = impl_->Doc().Find(section, key);
  return ReadBoolValue(line != nullptr, line == nullptr ? std::string_view() : line->value(), fallback);
}

Status BigIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // Changeable is checked before the names, so after Close every write fails with
  // kErrorInvalidHandle whatever its arguments.
  if (Status ok = impl_->Changeable(); !ok.ok()) return ok;
  if (Status checked = CheckNames(section, key, value); !checked.ok()) return checked;
  // dirty is set only when Set reports a change, so writing an equal value causes no write on
  // Flush.
  if (impl_->Doc().Set(section, key, value)) impl_->dirty = true;
  return Status::Ok();
}

Status BigIniFile::WriteInteger(std::string_view section, std::string_view key, std::int64_t value) {
  return WriteString(section, key, std::to_string(value));
}

Status BigIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  return WriteString(section, key, value ? "1" : "0");
}

Status BigIniFile::EraseSection(std::string_view section) {
  if (Status ok = impl_->Changeable(); !ok.ok()) return ok;
  if (impl_->Doc().EraseSection(section)) impl_->dirty = true;
  return Status::Ok();
}

Status BigIniFile::DeleteKey(std::string_view section, std::string_view key) {
  if (Status ok = impl_->Changeable(); !ok.ok()) return ok;
  if (impl_->Doc().DeleteKey(section, key)) impl_->dirty = true;
  return Status::Ok();
}

bool BigIniFile::SectionExists(std::string_view section) const {
  // Sections added by Set and not yet flushed count as existing.
  return impl_->Doc().FindSection(section) != nullptr;
}

bool BigIniFile::ValueExists(std::string_view section, std::string_view key) const {
  return impl_->Doc().Find(section, key) != nullptr;
}

std::vector<std::string> BigIniFile::ReadSections() const { return impl_->Doc().SectionNames(); }

std::vector<std::string> BigIniFile::ReadSection(std::string_view section) const {
  std::vector<std::string> keys;
  impl_->Doc().ForEachKey(section, [&](std::string_view key, std::string_view) { keys.emplace_back(key); });
  return keys;
}

std::vector<std::string> BigIniFile::ReadSectionValues(std::string_view section) const {
  std::vector<std::string> values;
  impl_->Doc().ForEachKey(section,
                        [&](std::string_view key, std::string_view value) { values.push_back(KeyValue(key, value)); });
  return values;
}

bool BigIniFile::dirty() const { return impl_->dirty; }

Status BigIniFile::Flush() {
  // With nothing dirty there is no write at all; after a failed load the kept error is returned
  // and the changes stay pending.
  if (!impl_->dirty) return Status::Ok();
  if (!impl_->load_status.ok()) return impl_->load_status;
  const std::string text = impl_->doc.Serialize();
  Status written = platform::WriteFileAtomic(impl_->path, text, impl_->new_file_mode, AccessFor(impl_->doc));
  // On failure dirty stays set, so a later Flush tries again.
  if (written.ok()) {
    impl_->dirty = false;
    impl_->had_contents = !text.empty();
  }
  return written;
}

// Drops the document and marks the file closed even when the flush fails; that status is returned
// and the changes are gone. A second Close returns Ok.
Status BigIniFile::Close() {
  if (impl_->closed) return Status::Ok();
  Status flushed = Flush();
  impl_->doc = Document();
  impl_->dirty = false;
  impl_->closed = true;
  // loaded is set so later reads find the empty document instead of reading the file again.
  impl_->loaded = true;
  return flushed;
}

// Closes as Close does but hands the write to the caller: nullopt when closed already, when
// nothing changed or when the load failed, otherwise the path, the serialized text, the mode and
// had_contents.
std::optional<BigIniFile::PendingWrite> BigIniFile::CloseForWrite() {
  if (impl_->closed) return std::nullopt;
  std::optional<PendingWrite> pending;
  if (impl_->dirty && impl_->load_status.ok()) {
    pending = PendingWrite{impl_->path, impl_->doc.Serialize(), impl_->new_file_mode, impl_->had_contents};
  }
  impl_->doc = Document();
  impl_->dirty = false;
  impl_->closed = true;
  impl_->loaded = true;
  return pending;
}

const std::vector<std::string>& BigIniFile::warnings() const {
  // Forces the load, so the warnings of a lazily loaded file are there to see.
  impl_->Doc();
  return impl_->warnings;
}
const Status& BigIniFile::load_status() const {
  impl_->Doc();
  return impl_->load_status;
}
const std::string& BigIniFile::path() const { return impl_->path; }

}  // namespace vek
