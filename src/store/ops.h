// The operation tables of folders and messages. Each implementation (local folders, IMAP, a
// test fake) defines one constant table of each kind with designated initialisers and binds it
// to its records with bind_ops; the tables of the program are listed in app/op_tables.cpp,
// where one test checks that none leaves a slot empty.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "store/records.h"

namespace qu {

struct folder_ops {
  const char* (*name)(folder_rec*);
  int (*open)(folder_rec*, int);
  int (*rescan)(folder_rec*);
  void (*close)(folder_rec*);
  int (*empty)(folder_rec*);
  int (*fdelete)(folder_rec*);
  int (*update)(folder_rec*);
  int (*rename)(folder_rec*, const char*);
  int (*move)(msg_rec*, folder_rec*);
  int (*copy)(msg_rec*, folder_rec*);
  int (*search)(folder_rec*, const char*, const char*, int, search_callback);
  long (*getuid)(folder_rec*);
  msg_rec* (*getmsg)(folder_rec*, long);
};

// struct message_ops is in store/records.h, beside the message record that points to it.

// Sets every operation slot of the folder from the table; the message keeps a pointer to its
// table, which must therefore live as long as the message (the tables are constants).
void bind_ops(folder_rec* f, const folder_ops& ops);
void bind_ops(msg_rec* m, const message_ops& ops);

// The names of the slots a table leaves empty (none for a complete table).
std::vector<std::string> empty_slots(const folder_ops& ops);
std::vector<std::string> empty_slots(const message_ops& ops);

// The tables of the local (MH) folders and messages.
const folder_ops& local_folder_ops();
const message_ops& local_message_ops();

}  // namespace qu
