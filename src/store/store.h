// The mail store: records, header parsing, address lines and message files.
#pragma once

#include "store/records.h"
#include "store/header.h"
#include "store/address.h"
#include "store/fmail.h"
