/*
 * Checks the reading of date lines into seconds since 1970 UTC, and the writing of such a time as
 * a date line in the local zone. Reading must give the same result in every local zone; writing
 * depends on the zone, so those tests set TZ through a scoped helper that puts the old value back.
 * The two directions meet in a round trip, where a written line is read again and must give the
 * starting time.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "store/store.h"

namespace {

// Runs a block with the TZ environment variable set, restoring it afterwards.
class with_tz {
 public:
  explicit with_tz(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    // The value is copied before setenv, which may overwrite or release the string that getenv
    // returned.
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    // The C library keeps the zone it has worked out, so tzset is called after each change of TZ
    // to make it read the variable again.
    tzset();
  }
  // A variable that was not set is removed rather than set to empty text, because an empty TZ
  // selects UTC while a missing one selects the system's zone.
  ~with_tz() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool had_;
  std::string old_;
};

// 1997-03-04 00:00:00 UTC
constexpr time_t MAR4_1997 = 857433600;

// Zones are subtracted to reach UTC: 15:30 at -0500 is 20:30, and at +0130 it is 14:00. A zone
// that is unknown or out of range counts as 0 and the date still stands, while a bad day, hour,
// minute, month or year makes the whole result 0. Five digits such as +00001 read as one minute
// east, giving 15:29. A day up to 31 is accepted in any month and carried over, so 31 February
// 1997 becomes 3 March.
TEST(GetDate, EveryFormOfTheDateLine) {
  struct {
    const char* text;
    // Mostly written as midnight of 4 March 1997 plus the hours and minutes in UTC; 0 is the
    // answer for text that cannot be read.
    time_t want;
    const char* why;
  } cases[] = {
      {"Tue, 4 Mar 1997 15:30:00 -0500", MAR4_1997 + 20 * 3600 + 30 * 60, "numeric zone west"},
      {"Tue, 4 Mar 1997 15:30:00 +0130", MAR4_1997 + 14 * 3600, "zone with minutes"},
      {"4 Mar 1997 15:30:00 +0000 (GMT)", MAR4_1997 + 15 * 3600 + 30 * 60, "no weekday"},
      {"Tue 4 Mar 1997 15:30:00 +0000", MAR4_1997 + 15 * 3600 + 30 * 60, "weekday, no comma"},
      {"Tue, 4 Mar 97 15:30:00 GMT", MAR4_1997 + 15 * 3600 + 30 * 60, "two-digit year 97"},
      {"Tue, 4 Mar 1997 15:30:00 EST", MAR4_1997 + 20 * 3600 + 30 * 60, "zone name EST"},
      {"Tue, 4 Mar 1997 15:30:00 PDT", MAR4_1997 + 22 * 3600 + 30 * 60, "zone name PDT"},
      {"Tue, 4 Mar 1997 15:30:00 XYZ", MAR4_1997 + 15 * 3600 + 30 * 60, "unknown zone name: 0"},
      {"Tue, 4 Mar 1997 15:30 -0500", MAR4_1997 + 20 * 3600 + 30 * 60, "no seconds, zone read"},
      {"Tue, 4 Mar 97 1530 -0500", MAR4_1997 + 20 * 3600 + 30 * 60, "time without colons"},
      {"Tue, 4 March 1997 15:30:00 +0000", MAR4_1997 + 15 * 3600 + 30 * 60, "full month name"},
      {"tue, 4 mar 1997 15:30:00 +0000", MAR4_1997 + 15 * 3600 + 30 * 60, "month in any case"},
      {"Sat, 1 Jan 2000 00:00:00 +0000", 946684800, "four-digit year 2000"},
      {"Sat, 1 Jan 00 00:00:00 +0000", 946684800, "two-digit year 00 is 2000"},
      {"Tue, 1 Jan 49 00:00:00 +0000", 2493072000, "two-digit year 49 is 2049"},
      {"Sun, 1 Jan 50 00:00:00 +0000", -631152000, "two-digit year 50 is 1950"},
      {"Tue, 1 Jan 101 00:00:00 +0000", 978307200, "three-digit year counts from 1900"},
      {"Thu, 29 Feb 2024 23:59:60 +0000", 1709251200, "leap day and leap second"},
      {"Tue, 4 Mar 1997 15:30:00 +9999", MAR4_1997 + 15 * 3600 + 30 * 60, "impossible zone: 0"},
      {"4 Mar 1997", 0, "19 characters or fewer"},
      {"Tue, 4 Xyz 1997 15:30:00 +0000", 0, "no month"},
      {"Tue, 4 Mar  15:30:00 +0000 xx", 0, "no year (the hour is taken as year, no hour)"},
      {"Tue, 4 Mar 1997 +0000 and more", 0, "no hour"},
      {"Tue, 32 Mar 1997 15:30:00 +0000", 0, "day out of range"},
      {"Tue, 4 Mar 1997 24:30:00 +0000", 0, "hour out of range"},
      {"Tue, 4 Mar 1997 15:61:00 +0000", 0, "minute out of range"},
      {"Tue, 4 Mar 1997 9999999999999999 +0000", 0, "huge colon-less time"},
      {"Tue, 4 Mar 99999999999 15:30:00 +0000", 0, "huge year"},
      {"Tue, 4 Mar 1997 1599 +0000 padding", 0, "colon-less minutes out of range"},
      {"no date at all in this text", 0, "garbage"},
      {"Tue Mar  4 15:30:00 1997", MAR4_1997 + 15 * 3600 + 30 * 60, "asctime form"},
      {"Tue Mar 4 15:30:00 1997 -0500", MAR4_1997 + 20 * 3600 + 30 * 60, "asctime, zone after"},
      {"Tue Mar  4 15:30:00 EST 1997", MAR4_1997 + 20 * 3600 + 30 * 60, "asctime, zone before"},
      {"Tue Mar  4 15:30 1997 +0000", MAR4_1997 + 15 * 3600 + 30 * 60, "asctime, no seconds"},
      {"Tue, Mar  4 15:30:00 1997 GMT", MAR4_1997 + 15 * 3600 + 30 * 60, "asctime, comma"},
      {"Mar  4 15:30:00 1997 +0000", MAR4_1997 + 15 * 3600 + 30 * 60, "asctime, no weekday"},
      {"Tue Mar  4 15:30:00 no year", 0, "asctime without a year"},
      {"Tue Mar 32 15:30:00 1997 +0000", 0, "asctime, day out of range"},
      // around the form nearly every mailer writes, which is read in one pass
      {"Tue, 04 Mar 1997 15:30:00 -0000", MAR4_1997 + 15 * 3600 + 30 * 60, "two-digit day, zone -0000"},
      {"Tue, 4 Mar 1997 15:30:00 -0130", MAR4_1997 + 17 * 3600, "zone west with minutes"},
      {"Tue, 4 Mar 1997 15:30:00 +2460", MAR4_1997 + 15 * 3600 + 30 * 60, "zone hours out of range: 0"},
      {"Tue, 4 Mar 1997 15:30:00 +0060", MAR4_1997 + 15 * 3600 + 30 * 60, "zone minutes out of range: 0"},
      {"Tue, 4 Mar 1997 15:30:00 +00001", MAR4_1997 + 15 * 3600 + 29 * 60, "zone of five digits"},
      {"Tue, 4 Mar 1997 15:30:60 +0000", MAR4_1997 + 15 * 3600 + 31 * 60, "leap second"},
      {"x, 4 Mar 1997 15:30:00 +0100 (CET)", MAR4_1997 + 14 * 3600 + 30 * 60, "any text before the comma"},
      {"Tue,  4 Mar 1997 15:30:00 +0000", MAR4_1997 + 15 * 3600 + 30 * 60, "two blanks after the comma"},
      {"Tue, 4 MAR 1997 15:30:00\t+0000", MAR4_1997 + 15 * 3600 + 30 * 60, "a tab before the zone"},
      {"Tue, 4 Mar 1997 15:30: 00 +0000", MAR4_1997 + 15 * 3600 + 30 * 60, "a blank before the seconds"},
      {"Tue, 4 Mar 01997 15:30:00 +0000", MAR4_1997 + 15 * 3600 + 30 * 60, "year of five digits"},
      {"Tue, 4 Mar 1997 15:30:00 +0000x", MAR4_1997 + 15 * 3600 + 30 * 60, "a letter right after the zone"},
      {"Tue, 4 Max 1997 15:30:00 +0000", 0, "no such month"},
      {"Tue, 31 Feb 1997 15:30:00 +0000", MAR4_1997 - 24 * 3600 + 15 * 3600 + 30 * 60, "31 February is 3 March"},
  };
  for (auto& c : cases) EXPECT_EQ(get_date(c.text), c.want) << c.why << ": " << c.text;
  EXPECT_EQ(get_date(nullptr), 0);
}

TEST(GetDate, DoesNotDependOnTheLocalZone) {
  const char* text = "Tue, 4 Mar 1997 15:30:00 -0500";
  time_t utc;
  {
    // The inner block ends the setting before the loop starts, so the reference value is the only
    // one taken under UTC.
    with_tz tz("UTC0");
    utc = get_date(text);
  }
  // One zone west of Greenwich, one with a half-hour offset, and one in the southern hemisphere
  // whose rule has summer time in force on 4 March.
  for (const char* zone : {"EST5EDT,M3.2.0,M11.1.0", "Asia/Kolkata", "NZST-12NZDT,M9.5.0,M4.1.0"}) {
    with_tz tz(zone);
    EXPECT_EQ(get_date(text), utc) << zone;
  }
}

// In a TZ value the sign is the reverse of the one in a date line: "EET-2" lies two hours east and
// is written +0200, "NST3:30" lies west and is written -0330. The time 857489400 is 15:30 UTC, so
// these give 17:30 and 12:00.
TEST(ArpaDate, WritesTheLocalTimeWithItsOwnOffset) {
  struct {
    const char* tz;
    time_t t;
    const char* want;
  } cases[] = {
      {"UTC0", 857489400, "Tue, 04 Mar 1997 15:30:00 -0000 (UTC)"},  // zero offset: minus
      {"EET-2", 857489400, "Tue, 04 Mar 1997 17:30:00 +0200 (EET)"},
      {"IST-5:30", 857489400, "Tue, 04 Mar 1997 21:00:00 +0530 (IST)"},
      {"NST3:30", 857489400, "Tue, 04 Mar 1997 12:00:00 -0330 (NST)"},
      // the offset of the time itself, not of today: summer and winter in one zone
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1719835200, "Mon, 01 Jul 2024 14:00:00 +0200 (CEST)"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1704110400, "Mon, 01 Jan 2024 13:00:00 +0100 (CET)"},
  };
  for (auto& c : cases) {
    // Made anew for each row, so the earlier zone is restored before the next one is set.
    with_tz tz(c.tz);
    EXPECT_STREQ(get_arpa_date(c.t), c.want) << c.tz;
    // Reading uses the numeric offset, so the local hour leads back to the same instant: 14:00 at
    // +0200 is 12:00 UTC again.
    EXPECT_EQ(get_date(get_arpa_date(c.t)), c.t) << "round trip in " << c.tz;
  }
}

// The offset is in minutes and positive to the east, so 3:30 west is -(3 * 60 + 30) = -210.
// Neither zone has a summer time rule, which keeps the expected values true on any day the test
// runs.
TEST(ArpaDate, LocalOffset) {
  {
    with_tz tz("EET-2");
    EXPECT_EQ(get_date_offt(), 120);
  }
  {
    with_tz tz("NST3:30");
    EXPECT_EQ(get_date_offt(), -210);
  }
}

}  // namespace
