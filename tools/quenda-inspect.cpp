// quenda-inspect FILE...: prints for each message file one JSON object on one line with what the
// program made of it.
#include <cstdio>
#include <string>
#include <vector>

#include "mime/mime_inspect.h"
#include "store/inspect.h"
#include "store/store.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
    return 2;
  }
  // Other parts of the program add their members to this list.
  std::vector<qu::inspect_member> members = qu::store_inspect_members();
  for (const qu::inspect_member& m : qu::mime_inspect_members()) members.push_back(m);

  int rc = 0;
  for (int i = 1; i < argc; ++i) {
    qu::inspect_file f(argv[i]);
    if (!f.msg()) {
      std::string out = "{\"file\":";
      qu::json_string(out, argv[i]);
      out += ",\"error\":";
      qu::json_string(out, f.error());
      out += "}";
      std::printf("%s\n", out.c_str());
      rc = 1;
      continue;
    }
    std::printf("%s\n", qu::inspect_object({argv[i], f.msg()}, members).c_str());
  }
  return std::fflush(stdout) == 0 ? rc : 1;
}
