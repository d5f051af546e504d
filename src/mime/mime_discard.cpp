#include "mime/mime.h"

// TODO: the structure scan replaces this with the release of a whole part chain.
void discard_mime(mime_part* part) {
  while (part) {
    mime_part* next = part->next;
    delete part;
    part = next;
  }
}
