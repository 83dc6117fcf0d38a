/*
 * Tests the folder walk through GetFProvider0, the library's export, on an in-memory FakeFolder
 * tree whose `added` counters record how many children were created. The cases cover the
 * one-component rename of the root, reuse of existing folders with letter case ignored, display
 * names that hold backslashes, the kind each code gives, and the results of failures.
 */
#include <gtest/gtest.h>

#include "mailbox/mail_folder.h"
#include "mailbox/testing/fake_folder.h"
#include "mailbox/vekmailbox.h"

namespace vek::mailbox {
namespace {

using testing::FakeFolder;

// Every walk goes through the library's export.
MailFolder* Walk(FakeFolder& root, const char* system, const char* names, int type) {
  // `out` starts as a non-null value that is no folder, so a result equal to a real folder shows
  // that GetFProvider0 wrote it.
  MailFolder* out = reinterpret_cast<MailFolder*>(1);
  EXPECT_EQ(GetFProvider0(&out, &root, system, names, type), 0) << system;
  return out;
}

TEST(GetFProvider0, OneComponentRenamesAndReturnsTheRoot) {
  FakeFolder root("Personal Folders");
  EXPECT_EQ(Walk(root, "Mailbox", "Mailbox", 0), &root);
  EXPECT_EQ(root.Name(), "Mailbox");
  EXPECT_EQ(root.added, 0);
}

TEST(GetFProvider0, CreatesWhatIsMissingOnceAndFindsItAgain) {
  FakeFolder root("Mailbox");
  root.AddChild("Inbox", MailFolderType::kMail);
  // Resets the counter so that only the walk's own creations are counted.
  root.added = 0;
  MailFolder* a = Walk(root, "Mailbox\\Inbox\\A", "Mailbox\\Inbox\\A", 3);
  auto* inbox = static_cast<FakeFolder*>(root.FindChild("inbox"));
  ASSERT_NE(inbox, nullptr);
  ASSERT_EQ(inbox->children().size(), 1u);
  EXPECT_EQ(a, inbox->children()[0].get());
  EXPECT_EQ(a->Name(), "A");
  EXPECT_EQ(inbox->children()[0]->type(), MailFolderType::kTasks);
  // The same path in other letter case finds A again, and a combined count of 1 shows that nothing
  // new was created.
  EXPECT_EQ(Walk(root, "Mailbox\\INBOX\\a", "Mailbox\\INBOX\\a", 3), a);
  EXPECT_EQ(root.added + inbox->added, 1);
}

TEST(GetFProvider0, DisplayNamesMayHoldBackslashes) {
  FakeFolder root("Mailbox");
  // The system component "a_b" differs from the display component "a", so the display name is cut
  // to three characters, "a\b".
  MailFolder* f = Walk(root, "Mailbox\\a_b\\c", "Mailbox\\a\\b\\c", 0);
  auto* ab = static_cast<FakeFolder*>(root.FindChild("a\\b"));
  ASSERT_NE(ab, nullptr);
  EXPECT_EQ(f->Name(), "c");
  EXPECT_EQ(ab->children()[0].get(), f);
}

TEST(GetFProvider0, TheCodeGivesTheKindOfEveryFolderMade) {
  const struct {
    int code;
    MailFolderType type;
  } cases[] = {{0, MailFolderType::kMail},     {1, MailFolderType::kCalendar}, {2, MailFolderType::kContacts},
               {3, MailFolderType::kTasks},    {4, MailFolderType::kJournal},  {5, MailFolderType::kNotes},
               {6, MailFolderType::kMail},     {99, MailFolderType::kMail}};
  for (const auto& c : cases) {
    FakeFolder root("M");
    Walk(root, "M\\x\\y", "M\\x\\y", c.code);
    auto* x = static_cast<FakeFolder*>(root.FindChild("x"));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->type(), c.type) << c.code;
    EXPECT_EQ(x->children()[0]->type(), c.type) << c.code;
  }
}

TEST(GetFProvider0, FailuresComeBackAsCodesWithoutAFolder) {
  FakeFolder root("Old");
  root.fail_rename = true;
  MailFolder* out = &root;
  EXPECT_NE(GetFProvider0(&out, &root, "New\\x", "New\\x", 0), 0);
  // A failed walk sets out to null, even though it started as the root.
  EXPECT_EQ(out, nullptr);
  // A null root and a null out pointer are each refused with a nonzero code.
  EXPECT_NE(GetFProvider0(&out, nullptr, "a", "a", 0), 0);
  EXPECT_NE(GetFProvider0(nullptr, &root, "a", "a", 0), 0);
}

}  // namespace
}  // namespace vek::mailbox
