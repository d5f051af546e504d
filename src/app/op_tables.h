// Every operation table of the program in one list, so that one test checks them all. A new
// implementation of folders or messages adds its tables here (the test also finds tables in
// src/ that are missing from the list).
#pragma once

#include <span>

#include "store/ops.h"

namespace qu {

struct named_folder_ops {
  const char* name;
  const folder_ops* ops;
};
struct named_message_ops {
  const char* name;
  const message_ops* ops;
};

std::span<const named_folder_ops> all_folder_ops();
std::span<const named_message_ops> all_message_ops();

}  // namespace qu
