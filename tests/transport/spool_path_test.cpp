// The spool a new user's mail is taken from when the settings name none: "$MAIL", else the
// login name ("USER" first) in the first mail directory the system has.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/capture_sink.h"
#include "transport/spool.h"

namespace {

// Sets or clears an environment variable for the scope.
class env_var {
 public:
  env_var(const char* name, const char* value) : name_(name) {
    // The old value is copied because setenv may invalidate the pointer from getenv. An unset
    // variable leaves old_ without a value, which keeps it distinct from one set to an empty
    // string.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~env_var() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object, as a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DefaultSpool, TheFirstMailDirectoryThatExists) {
  qu::test::temp_dir dir;
  std::string var_mail = dir.path() + "/var/mail", var_spool = dir.path() + "/var/spool/mail",
              usr_spool = dir.path() + "/usr/spool/mail";
  std::vector<std::string> dirs{var_mail, var_spool, usr_spool};
  EXPECT_EQ(qu::default_spool_path(nullptr, "ann", dirs), usr_spool + "/ann")
      << "none exists: the last, which then holds no mail";
  ASSERT_EQ(::mkdir((dir.path() + "/usr").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir.path() + "/usr/spool").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(usr_spool.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir.path() + "/var").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir.path() + "/var/spool").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(var_spool.c_str(), 0700), 0);
  // The first directory in the list is still missing and the other two exist, so the order of the
  // list decides, not the order of creation.
  EXPECT_EQ(qu::default_spool_path(nullptr, "ann", dirs), var_spool + "/ann");
  // Now the first path exists but is a file, so a mere test for existence would pick it wrongly.
  dir.write("var/mail", "a file, not a directory");
  EXPECT_EQ(qu::default_spool_path(nullptr, "ann", dirs), var_spool + "/ann");
  EXPECT_EQ(qu::default_spool_path("", "ann", dirs), var_spool + "/ann") << "empty $MAIL";
  EXPECT_EQ(qu::default_spool_path("/home/ann/mbox", "ann", dirs), "/home/ann/mbox");
}

TEST(DefaultSpool, LoginNameFromUserFirstAndMailWins) {
  // MAIL is cleared because a value from the tester's environment would hide the login name.
  env_var mail("MAIL", nullptr);
  {
    env_var user("USER", "someone-else");
    EXPECT_EQ(qu::default_spool_path(), "/var/mail/someone-else")
        << "Debian keeps the spools in /var/mail";
  }
  {
    env_var user("USER", "../etc");
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(qu::default_spool_path(), std::string("/var/mail/") + pw->pw_name)
        << "a name with a slash is no login name";
  }
  // Destroyed before the object above, this one puts MAIL back to unset, and the other then
  // restores the tester's own value.
  env_var set("MAIL", "/tmp/elsewhere/spool");
  EXPECT_EQ(qu::default_spool_path(), "/tmp/elsewhere/spool");
}

}  // namespace
