// A mail store in memory for tests of the folder walk: every folder keeps
// its name, kind and children, and counts the children added to it.
#pragma once

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mailbox/mail_folder.h"

namespace vek::mailbox::testing {

// A mail store kept in memory: each folder owns its children through unique_ptr, finds them by
// name regardless of ASCII case, and counts each AddChild call in added, so a test can tell
// whether a walk made a folder twice.
class FakeFolder : public MailFolder {
 public:
  explicit FakeFolder(std::string name, MailFolderType type = MailFolderType::kMail)
      : name_(std::move(name)), type_(type) {}

  std::string Name() const override { return name_; }
  Status Rename(std::string_view name) override {
    // Setting fail_rename makes Rename fail with access denied and leaves the name as it was.
    if (fail_rename) return Status::Error(kErrorAccessDenied, "rename refused");
    name_ = std::string(name);
    return Status::Ok();
  }
  MailFolder* FindChild(std::string_view name) override {
    for (auto& child : children_) {
      // Lowered copies are compared byte by byte, so "INBOX" finds "Inbox", while other bytes such
      // as UTF-8 letters must match exactly.
      if (Lower(child->name_) == Lower(name)) return child.get();
    }
    return nullptr;
  }
  Result<MailFolder*> AddChild(std::string_view name, MailFolderType type) override {
    // AddChild never looks for an existing child of the same name; added counts every call,
    // duplicates included.
    ++added;
    children_.push_back(std::make_unique<FakeFolder>(std::string(name), type));
    return children_.back().get();
  }

  MailFolderType type() const { return type_; }
  const std::vector<std::unique_ptr<FakeFolder>>& children() const { return children_; }
  int added = 0;
  bool fail_rename = false;

 private:
  static std::string Lower(std::string_view text) {
    std::string out(text);
    // The unsigned char parameter keeps tolower defined for bytes above 127.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
  }
  std::string name_;
  MailFolderType type_;
  std::vector<std::unique_ptr<FakeFolder>> children_;
};

}  // namespace vek::mailbox::testing
