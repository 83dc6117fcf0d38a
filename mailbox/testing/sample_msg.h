// Mail items made by the tests themselves: a few kinds of message built as
// MsgItem values, and written to ".msg" bytes by the product's own writer.
#pragma once

#include <string>
#include <string_view>

#include "mailbox/msg.h"

namespace vek::mailbox::testing {

// Defaults for a sample message; a test sets only the fields it cares about.
struct SampleMail {
  std::string subject = "Quarterly figures";
  std::string from_name = "Ann Smith";
  std::string from_address = "ann@example.org";
  std::string to_name = "Bob Jones";
  std::string to_address = "bob@example.org";
  std::string cc_address;  // none when empty
  // The body has a line beginning with "From ", which an mbox writer has to escape.
  std::string body = "Hello Bob,\nthe figures are attached.\nFrom the desk of Ann\n";
  std::string html;  // none when empty
  std::string attachment_name;  // none when empty
  std::string attachment_data;
  std::string message_id = "<q1@example.org>";
  std::string message_class = "IPM.Note";
  std::int64_t sent = 1700000000;  // 2023-11-14 22:13:20 UTC
};

// Sets the sender on both the sender and sent-representing properties and always adds one To
// recipient; Cc, HTML, message id and attachment are added only when their fields are not empty,
// and the submit and delivery times both take sent.
inline MsgItem MakeMail(const SampleMail& s) {
  MsgItem item;
  item.properties.SetText(kPidMessageClass, s.message_class);
  item.properties.SetText(kPidSubject, s.subject);
  item.properties.SetText(kPidSenderName, s.from_name);
  item.properties.SetText(kPidSenderSmtpAddress, s.from_address);
  item.properties.SetText(kPidSenderEmail, s.from_address);
  item.properties.SetText(kPidSenderAddressType, "SMTP");
  item.properties.SetText(kPidSentRepresentingName, s.from_name);
  item.properties.SetText(kPidSentRepresentingEmail, s.from_address);
  item.properties.SetText(kPidDisplayTo, s.to_name);
  // An empty body leaves the property out rather than storing empty text.
  if (!s.body.empty()) item.properties.SetText(kPidBody, s.body);
  if (!s.html.empty()) item.properties.SetBinary(kPidHtml, s.html);
  if (!s.message_id.empty()) item.properties.SetText(kPidInternetMessageId, s.message_id);
  item.properties.SetUnixTime(kPidClientSubmitTime, s.sent);
  item.properties.SetUnixTime(kPidDeliveryTime, s.sent);
  MsgProperties to;
  to.SetText(kPidDisplayName, s.to_name);
  to.SetText(kPidEmailAddress, s.to_address);
  to.SetText(kPidSmtpAddress, s.to_address);
  to.SetInt32(kPidRecipientType, kTo);
  to.SetText(kPidAddressType, "SMTP");
  // The To recipient gets display name, e-mail and SMTP address, type and address type; the Cc
  // recipient further down gets only display name, SMTP address and type.
  item.recipients.push_back(to);
  if (!s.cc_address.empty()) {
    item.properties.SetText(kPidDisplayCc, s.cc_address);
    MsgProperties cc;
    cc.SetText(kPidDisplayName, s.cc_address);
    cc.SetText(kPidSmtpAddress, s.cc_address);
    cc.SetInt32(kPidRecipientType, kCc);
    item.recipients.push_back(cc);
  }
  if (!s.attachment_name.empty()) {
    MsgAttachment a;
    a.properties.SetText(kPidAttachLongFilename, s.attachment_name);
    a.properties.SetText(kPidAttachFilename, s.attachment_name);
    a.properties.SetText(kPidDisplayName, s.attachment_name);
    a.properties.SetBinary(kPidAttachData, s.attachment_data);
    a.properties.SetInt32(kPidAttachMethod, 1);
    item.attachments.push_back(a);
  }
  return item;
}

// Gives an empty string when WriteMsg fails, so a test that reads or compares the bytes fails on
// its checks instead of reading an error result.
inline std::string MailBytes(const SampleMail& s) {
  Result<std::string> bytes = WriteMsg(MakeMail(s));
  return bytes.ok() ? *bytes : std::string();
}

}  // namespace vek::mailbox::testing
