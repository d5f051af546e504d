/*
 * Fills a folder's operation slots one by one from a table, while a message only gets a pointer to
 * its table, and lists by name the slots that a table leaves null.
 */
#include "store/ops.h"

namespace qu {

void bind_ops(folder_rec* f, const folder_ops& o) {
  f->name = o.name;
  f->open = o.open;
  f->rescan = o.rescan;
  f->close = o.close;
  f->empty = o.empty;
  f->fdelete = o.fdelete;
  f->update = o.update;
  f->rename = o.rename;
  f->move = o.move;
  f->copy = o.copy;
  f->search = o.search;
  f->getuid = o.getuid;
  f->getmsg = o.getmsg;
}

void bind_ops(msg_rec* m, const message_ops& o) { m->ops = &o; }

#define QU_SLOT(t, s) \
  if (!(t).s) r.push_back(#s)

// The list is kept by hand: a slot added to folder_ops needs a line here and one in bind_ops, or
// its absence goes unreported.
std::vector<std::string> empty_slots(const folder_ops& o) {
  std::vector<std::string> r;
  QU_SLOT(o, name);
  QU_SLOT(o, open);
  QU_SLOT(o, rescan);
  QU_SLOT(o, close);
  QU_SLOT(o, empty);
  QU_SLOT(o, fdelete);
  QU_SLOT(o, update);
  QU_SLOT(o, rename);
  QU_SLOT(o, move);
  QU_SLOT(o, copy);
  QU_SLOT(o, search);
  QU_SLOT(o, getuid);
  QU_SLOT(o, getmsg);
  return r;
}

std::vector<std::string> empty_slots(const message_ops& o) {
  std::vector<std::string> r;
  QU_SLOT(o, mdelete);
  QU_SLOT(o, print);
  QU_SLOT(o, print_body);
  QU_SLOT(o, get_text);
  QU_SLOT(o, get_header);
  QU_SLOT(o, free_text);
  QU_SLOT(o, get_file);
  QU_SLOT(o, update);
  return r;
}

#undef QU_SLOT

}  // namespace qu
