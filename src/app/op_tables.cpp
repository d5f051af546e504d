/*
 * Gathers the local and IMAP operation tables under readable names.
 */
#include "app/op_tables.h"

#include "transport/imap.h"

namespace qu {

std::span<const named_folder_ops> all_folder_ops() {
  // Static because the returned span only points at the array, which must outlive the call.
  static const named_folder_ops tables[] = {
      {"local folders", &local_folder_ops()},
      {"IMAP folders", &imap_folder_ops()},
  };
  return tables;
}

std::span<const named_message_ops> all_message_ops() {
  static const named_message_ops tables[] = {
      {"local messages", &local_message_ops()},
      {"IMAP messages", &imap_message_ops()},
  };
  return tables;
}

}  // namespace qu
