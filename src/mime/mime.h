// MIME structure of messages.
#pragma once

#include "store/records.h"

// One MIME part of a message; filled in by the structure scan.
struct mime_part {
  mime_part* next = nullptr;
};
