// What every POP3 test needs: a mail store, a configuration directory with the UID file, the
// POP keys in the configuration, a capture sink and log, and a scripted account form.
#pragma once

#include <string>
#include <vector>

#include "config/cfgfile.h"
#include "config/identity.h"
#include "config/secrets.h"
#include "support/secret_support.h"
#include "transport/child.h"
#include "transport/connect.h"
#include "transport/pop.h"
#include "transport/spool_fixture.h"
#include "transport_support.h"

namespace qu::test {

class pop_env {
 public:
  explicit pop_env(int port, const std::string& user = "alice") {
    init_procs();
    init_cinfo();
    qu::secrets_clear();
    conf_dir = store.dir.path() + "/conf";
    ::mkdir(conf_dir.c_str(), 0700);
    std::snprintf(configdir, sizeof configdir, "%s", conf_dir.c_str());
    qu::set_uidfile_path(conf_dir + "/.quendapopuid");
    set("pophost", "127.0.0.1");
    set("poport", std::to_string(port));
    set("popuser", user);
    set("nettimeout", "5");
  }
  ~pop_env() {
    pop_close();
    close_uidfile();
    qu::set_uidfile_path("");
    qu::secrets_clear();
    close_procs();
    cfg_free();
    supress_errors = 0;
    abortbutton = 0;
  }
  pop_env(const pop_env&) = delete;
  pop_env& operator=(const pop_env&) = delete;

  static void set(const std::string& key, const std::string& value) {
    b_putcfg_str(nullptr, key.c_str(), value.c_str());
  }
  int inc() {
    notify = 0;
    return pop_inc(&notify);
  }
  // Only what the client sent ("USER alice", "PASS *******", ...), in order.
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (auto& l : log.lines)
      if (size_t p = l.find("-> "); p != std::string::npos) out.push_back(l.substr(p + 3));
    return out;
  }
  std::string uidfile() const { return read_file(conf_dir + "/.quendapopuid"); }

  capture_sink sink;
  capture_log log{true};
  script_asker asker;
  mail_store store;
  std::string conf_dir;
  int notify = 0;
};

}  // namespace qu::test
