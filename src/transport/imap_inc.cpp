// New mail from the server's INBOX: every unseen message is downloaded whole into the scratch
// folder and filed through the filing chain; only once the filed messages are safely on disk
// are they marked seen and removed on the server. A message that could not be filed stays
// unseen there and comes again.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "filter/filing.h"
#include "base/evloop.h"
#include "base/fileutil.h"
#include "base/report.h"
#include "store/fmail.h"
#include "store/folders.h"
#include "transport/imap_private.h"

using namespace qu::imap;

namespace {

// Logs in for one retrieval when no session is open.
bool open_for_retrieval() {
  istate = 4;
  if (imap_connect() != 0) {
    istate = 0;
    return false;
  }
  if (istate == 4) istate = 1;
  if (imap_command(ICOM_CAPABILITY, nullptr) != 0 || (istate == 1 && imap_login() != 0)) {
    if (imapsock >= 0) imap_close(1);
    return false;
  }
  istate = 2;
  return true;
}

// Marks the filed messages seen and deleted, with the UIDs as sets.
int mark_filed(const std::vector<long>& uids) {
  for (const std::string& set : uid_sets(uids))
    if (imap_command(ICOM_UIDSTORE, "%s +FLAGS.SILENT (\\Seen \\Deleted)", set.c_str()) != 0)
      return -1;
  return uids.empty() ? 0 : imap_command(ICOM_EXPUNGE, nullptr);
}

}  // namespace

int imap_inc(int* notify_count) {
  if (!ftemp) return -1;
  const bool opened_here = imapsock < 0;
  if (opened_here && !open_for_retrieval()) return -1;
  folder_rec* inboxf = imap_inbox();
  if (!inboxf) {
    display_msg(MSG_WARN, "IMAP", "No INBOX on server");
    if (opened_here) imap_close(1);
    return -1;
  }
  folder_rec* prev = ifold;
  ifold = nullptr;  // select it again: a fresh view of what is there
  if (imap_folder_switch(inboxf) == nullptr) {
    display_msg(MSG_WARN, "IMAP", "Folder can not be selected");
    if (opened_here) imap_close(1);
    return -1;
  }
  if (imap_command(ICOM_UIDSEARCH, "UNSEEN UNDELETED") != 0) {
    display_msg(MSG_WARN, "IMAP", "Search failed");
    if (opened_here) imap_close(1);
    return -1;
  }
  std::vector<long> uids = search_res;
  std::vector<long> filed;
  int result = 0, not_filed = 0;
  const int saved_supress = supress_errors;
  {
    qu::sync_batch durable;
    for (size_t i = 0; i < uids.size(); ++i) {
      if (abortpressed()) {
        result = -1;
        break;
      }
      long num = get_new_name(ftemp);
      if (num < 0) {
        display_msg(MSG_WARN, "IMAP", "No space in %s", ".ftemp");
        result = -1;
        break;
      }
      const std::string staging = ftemp->fold_path + "/" + std::to_string(num);
      fetch_file_path = staging;
      fetch_file_done = false;
      display_msg(MSG_STAT, nullptr, "Retrieving %d of %d", static_cast<int>(i + 1),
                  static_cast<int>(uids.size()));
      int r = imap_command(ICOM_UIDFETCH, "%ld (BODY.PEEK[])", uids[i]);
      fetch_file_path.clear();
      if (r != 0 || !fetch_file_done) {
        ::unlink(staging.c_str());
        if (imapsock < 0) {
          result = -1;
          break;
        }
        display_msg(MSG_WARN, "IMAP", "Failed to fetch message");
        continue;
      }
      msg_rec* msg = get_message(num, ftemp);
      if (!msg || file_new_message(msg, notify_count) < 0) {
        ::unlink(staging.c_str());
        // one box is enough; further failures go to the log
        if (++not_filed == 1 && !supress_errors) supress_errors = 1;
        continue;
      }
      filed.push_back(uids[i]);
    }
    supress_errors = saved_supress;
    const std::string maildir = mailbox_path[0] ? mailbox_path : qu::dir_of(ftemp->fold_path);
    if (!filed.empty() && !durable.flush(maildir)) {
      // not known to be on disk: the server keeps them unseen (at worst they come twice)
      display_msg(MSG_WARN, "IMAP", "Can not write to %s", maildir.c_str());
      filed.clear();
      result = -1;
    }
  }
  if (not_filed)
    display_msg(MSG_WARN, "IMAP", "%d message%s could not be filed\nand stay%s on the server",
                not_filed, not_filed == 1 ? "" : "s", not_filed == 1 ? "s" : "");
  if (imapsock >= 0 && mark_filed(filed) != 0) result = -1;
  if (imapsock >= 0) {
    if (prev && prev != inboxf) imap_folder_switch(prev);
    if (opened_here) imap_close(1);
  }
  return result < 0 && filed.empty() ? -1 : static_cast<int>(filed.size());
}
