// The filing chain every newly received message goes through, whatever brought it (the spool
// file, POP3, IMAP): status flags, field conversions, the time of receipt, then the filtering
// rules that move it to its folder. Mail sources call down into this; it knows none of them.
#pragma once

struct field_rec;
struct folder_rec;
struct msg_rec;
struct rule_rec;

// The filing chain of a newly received message that was read back from its file in the
// scratch folder: status flags from "Status", the field conversions, MF_RECENT, the time of
// receipt, then the filtering rules, which move it to its folder. Flags and the receive time
// that came with the message itself are dropped first; `source_flags` are persistent flags the
// mail source set on the record itself and keeps (MF_REMOTE_BODY for a body left on the POP
// server). Every mail source calls this.
// Returns 0 (filed, to be announced; *notify_count grows), 1 (filed silently) or -1 (not filed;
// the record is gone, its file is left where it was).
int file_new_message(msg_rec* msg, int* notify_count, unsigned source_flags = 0);

// The chain in two halves, for a source that writes the message's file itself once its header
// is final (the spool): prepare_new_message does everything up to the rules on the record
// (which needs a header); then the file in the scratch folder must hold the record's header and
// the body; deliver_new_message applies the rules, with the results of file_new_message.
void prepare_new_message(msg_rec* msg, unsigned source_flags = 0);
int deliver_new_message(msg_rec* msg, int* notify_count);
// A source that can write the file straight into its folder asks first, after
// prepare_new_message: the folder the rules file the message in, when that is all they do with
// it (else null: write the scratch file and deliver_new_message). Once its file is that
// folder's message `num`, with the record's header: new_message_filed ends the chain, with the
// results of deliver_new_message (the record is the folder's or freed).
folder_rec* new_message_folder(msg_rec* msg, rule_rec** rule);
int new_message_filed(msg_rec* msg, folder_rec* folder, long num, rule_rec* rule, int* notify_count);

// Turns "Priority", "X-PRIORITY", "Apparently-To" and the PGP "Content-Type" of a newly
// received message into flags and header members (one step of the chain above).
void convert_fields(msg_rec* msg);
// The same with the fields given, each the message's first of its name (null: none).
struct received_fields {
  field_rec* priority = nullptr;
  field_rec* x_priority = nullptr;
  field_rec* apparently_to = nullptr;
  field_rec* content_type = nullptr;
};
void convert_fields(msg_rec* msg, const received_fields& fields);
