"""Summaries of mail files for the tests, made by independent readers.

  mail_summary.py eml FILE      one message (RFC 5322) read by Python's email
  mail_summary.py mbox FILE     every message of an mbox, read by mailbox.mbox
  mail_summary.py ole FILE      every stream of a compound file, read by olefile

A message's summary is one JSON line: subject, sender and recipient
addresses, the plain and HTML bodies, and the attachments (name and SHA-256
of the decoded bytes, or for an attached message its subject).
"""
import email
import hashlib
import json
import mailbox
import sys
from email import policy


def summary(msg):
    out = {"subject": str(msg["subject"] or "")}
    for key in ("from", "to", "cc"):
        header = msg[key]
        out[key] = sorted(a.addr_spec for a in header.addresses) if header is not None else []
    plain = msg.get_body(preferencelist=("plain",))
    out["text"] = plain.get_content().replace("\r\n", "\n").strip() if plain is not None else ""
    html = msg.get_body(preferencelist=("html",))
    out["html"] = html.get_content().replace("\r\n", "\n").strip() if html is not None else ""
    attachments = []
    for part in msg.iter_attachments():
        if part.get_content_type() == "message/rfc822":
            inner = part.get_payload()[0]
            attachments.append(["message", str(inner["subject"] or "")])
        else:
            data = part.get_payload(decode=True) or b""
            attachments.append([part.get_filename() or "", hashlib.sha256(data).hexdigest()])
    out["attachments"] = sorted(attachments)
    return out


def main():
    kind, path = sys.argv[1], sys.argv[2]
    if kind == "eml":
        with open(path, "rb") as f:
            print(json.dumps(summary(email.message_from_binary_file(f, policy=policy.default)), sort_keys=True))
    elif kind == "mbox":
        box = mailbox.mbox(path, factory=lambda f: email.message_from_binary_file(f, policy=policy.default))
        for msg in box:
            print(json.dumps(summary(msg), sort_keys=True))
    elif kind == "ole":
        import olefile
        ole = olefile.OleFileIO(path)
        for entry in sorted("/".join(p) for p in ole.listdir(streams=True, storages=False)):
            print(entry + "\t" + ole.openstream(entry).read().hex())


if __name__ == "__main__":
    main()
