// The filing chain every newly received message goes through, whatever brought it (the spool
// file, POP3, IMAP): status flags, field conversions, the time of receipt, then the filtering
// rules that move it to its folder. Mail sources call down into this; it knows none of them.
#pragma once

struct msg_rec;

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

// Turns "Priority", "X-PRIORITY", "Apparently-To" and the PGP "Content-Type" of a newly
// received message into flags and header members (one step of the chain above).
void convert_fields(msg_rec* msg);
