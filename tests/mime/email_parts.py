#!/usr/bin/python3
# Reads a message file with Python's email package and prints one line per leaf part:
# "<content-type> <sha256 of the decoded payload>", so a test can compare what another MIME
# reader finds with what was attached.
import email
import email.policy
import hashlib
import sys

# message_from_binary_file would read through universal newlines and turn CRLF into LF.
with open(sys.argv[1], "rb") as f:
    msg = email.message_from_bytes(f.read(), policy=email.policy.compat32)
if msg.defects:
    print("defects", [type(d).__name__ for d in msg.defects])
for part in msg.walk():
    if part.is_multipart():
        continue
    payload = part.get_payload(decode=True) or b""
    print(part.get_content_type(), hashlib.sha256(payload).hexdigest())
