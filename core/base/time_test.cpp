/*
 * Checks timestamps, calendar dates, Cairo days and typed expiry dates, largely against values
 * written out as literals. The Cairo tests read their instants through parse_rfc3339, so a mistake
 * in that parser shows up there as well. The summer, spring and autumn cases need a tz database
 * that has Cairo's summer time for 2026; with different zone data they fail although the code is
 * unchanged.
 */
#include "core/base/time.h"
#include "testing/expect.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace time_test {

namespace chr = std::chrono;
using time::Date;

// Does not check that the day exists; the cases must name real days.
Date ymd(int y, unsigned m, unsigned d) { return Date{chr::year{y}, chr::month{m}, chr::day{d}}; }

time::Instant at(std::string_view text) {
  auto p = time::parse_rfc3339(text);
  testing::require(p);
  // The parser returns microseconds while the Cairo functions take milliseconds, so the rest is
  // cut off here.
  return chr::floor<chr::milliseconds>(p->utc);
}

TEST(Timestamps, NowHasTheFixedFormEvenOnAWholeSecond) {
  // The moment itself cannot be predicted, so just the length and two fixed letters are checked.
  // The exact text is tested on constructed instants below.
  std::string now = time::now_rfc3339();
  EXPECT_EQ(now.size(), 24u);
  EXPECT_EQ(now[10], 'T');
  EXPECT_EQ(now[23], 'Z');
  // A whole second must still be written with .000, or the text would be shorter and would no
  // longer sort with the others.
  EXPECT_EQ(time::format_timestamp(time::Instant{chr::sys_days{ymd(2026, 1, 31)}}),
            "2026-01-31T00:00:00.000Z");
  // 2123 milliseconds have to carry over into 2 seconds and 123 milliseconds.
  EXPECT_EQ(time::format_timestamp(time::Instant{chr::sys_days{ymd(2026, 1, 31)} + chr::hours{9} +
                                                 chr::minutes{15} + chr::milliseconds{2123}}),
            "2026-01-31T09:15:02.123Z");
}

TEST(Timestamps, NowCutsTheFractionInsteadOfRounding) {
  // Round-trip of the current time never lands in the future.
  auto before = chr::system_clock::now();
  auto text = time::now_rfc3339();
  auto parsed = time::parse_rfc3339(text);
  ASSERT_TRUE(parsed);
  EXPECT_LE(parsed->utc, chr::time_point_cast<chr::microseconds>(chr::system_clock::now()));
  // Cutting loses less than one millisecond, so adding one back must reach the earlier clock
  // reading. Both bounds assume that the clock is not set back while the test runs.
  EXPECT_GE(parsed->utc + chr::milliseconds{1}, chr::floor<chr::microseconds>(before));
}

TEST(Timestamps, ParseKeepsTheWrittenOffset) {
  auto z = time::parse_rfc3339("2026-01-31T09:15:02.123Z");
  ASSERT_TRUE(z);
  EXPECT_EQ(z->offset, chr::minutes{0});
  EXPECT_EQ(time::format_timestamp(chr::floor<chr::milliseconds>(z->utc)),
            "2026-01-31T09:15:02.123Z");
  auto plus = time::parse_rfc3339("2026-01-31T11:15:02+02:00");
  ASSERT_TRUE(plus);
  EXPECT_EQ(plus->offset, chr::minutes{120});
  EXPECT_EQ(time::format_timestamp(chr::floor<chr::milliseconds>(plus->utc)),
            "2026-01-31T09:15:02.000Z");
  // The offset of minus four and a half hours is -270 minutes, so UTC is 09:15:02. Of the nine
  // fraction digits the last three are cut.
  auto minus = time::parse_rfc3339("2026-01-31T04:45:02.123456789-04:30");
  ASSERT_TRUE(minus);
  EXPECT_EQ(minus->offset, chr::minutes{-270});
  // The remainder by one million leaves the microseconds within the second.
  EXPECT_EQ(minus->utc.time_since_epoch().count() % 1000000, 123456);
  EXPECT_TRUE(time::parse_rfc3339("2026-01-31 09:15:02z"));
}

TEST(Timestamps, ParseRefusesWhatIsNotRfc3339) {
  // Among the reasons for refusal are a missing zone, 30 February, hour 24, a point without
  // digits, an offset without its colon or with hour 24, trailing text, a one-digit month and
  // digits that are not ASCII.
  for (std::string_view bad :
       {"", "2026-01-31", "2026-01-31T09:15:02", "2026-02-30T09:15:02Z", "2026-01-31T24:00:00Z",
        "2026-01-31T09:15:02.Z", "2026-01-31T09:15:02+0200", "2026-01-31T09:15:02Zx",
        "2026-1-31T09:15:02Z", "2026-01-31T09:15:02+24:00", "٢٠٢٦-01-31T09:15:02Z"}) {
    EXPECT_FALSE(time::parse_rfc3339(bad)) << bad;
  }
}

TEST(CairoDates, WinterInstantsAroundMidnight) {
  // In winter Cairo is two hours ahead, so its date changes at 22:00 UTC. The two instants lie on
  // either side of that.
  EXPECT_EQ(time::cairo_date(at("2026-01-31T22:30:00.000Z")), ymd(2026, 2, 1));
  EXPECT_EQ(time::cairo_date(at("2026-01-31T21:59:59.999Z")), ymd(2026, 1, 31));
  EXPECT_EQ(time::cairo_day_start_utc(ymd(2026, 1, 15)), "2026-01-14T22:00:00.000Z");
  auto c = time::to_cairo(at("2026-01-31T22:30:00.000Z"));
  EXPECT_EQ(c.offset, chr::hours{2});
}

// The screens' form (the web's Intl "ar-EG" date and time with Latin digits).
TEST(CairoDates, WordsOnTheCairoClock) {
  struct Case {
    const char* utc;
    const char* words;
  } cases[] = {
      {"2026-12-18T05:01:51.513Z", "18 ديسمبر 2026 في 7:01 ص"},
      {"2026-12-17T22:05:00.000Z", "18 ديسمبر 2026 في 12:05 ص"},  // past Cairo midnight
      {"2026-12-18T10:00:00.000Z", "18 ديسمبر 2026 في 12:00 م"},
      {"2026-07-10T22:30:00.000Z", "11 يوليو 2026 في 1:30 ص"},    // summer: UTC+3
      {"2026-01-15T19:59:00.000Z", "15 يناير 2026 في 9:59 م"},
      {"2026-05-01T09:00:00.000Z", "1 مايو 2026 في 12:00 م"},
  };
  for (const auto& c : cases) EXPECT_EQ(time::cairo_words(at(c.utc)), c.words) << c.utc;
}

TEST(CairoDates, SpringDayWithoutMidnightStartsWhenClocksJump) {
  // 2026-04-24 00:00 Cairo never happens: clocks go from 23:59:59 to 01:00.
  EXPECT_EQ(time::cairo_day_start_utc(ymd(2026, 4, 24)), "2026-04-23T22:00:00.000Z");
  // One millisecond separates these two instants, yet the Cairo date changes and the wall clock
  // jumps from 23:59:59.999 to 01:00.
  EXPECT_EQ(time::cairo_date(at("2026-04-23T21:59:59.999Z")), ymd(2026, 4, 23));
  EXPECT_EQ(time::cairo_date(at("2026-04-23T22:00:00.000Z")), ymd(2026, 4, 24));
  EXPECT_EQ(time::to_cairo(at("2026-04-23T22:00:00.000Z")).offset, chr::hours{3});
  // The day before is 24 hours long, the next one starts in summer time.
  EXPECT_EQ(time::cairo_day_start_utc(ymd(2026, 4, 23)), "2026-04-22T22:00:00.000Z");
  // The 24th therefore runs from 22:00 UTC to 21:00 UTC and is 23 hours long.
  EXPECT_EQ(time::cairo_day_start_utc(ymd(2026, 4, 25)), "2026-04-24T21:00:00.000Z");
}

TEST(CairoDates, AutumnRepeatedHourStaysOnTheLongDay) {
  // 23:00-24:00 of 2026-10-29 happens twice (summer time ends at midnight).
  EXPECT_EQ(time::cairo_day_start_utc(ymd(2026, 10, 29)), "2026-10-28T21:00:00.000Z");
  // The 29th runs from 21:00 UTC on the 28th to 22:00 UTC on the 29th, 25 hours. Taking the first
  // time the clock reaches 24:00 would end it an hour early.
  EXPECT_EQ(time::cairo_day_start_utc(ymd(2026, 10, 30)), "2026-10-29T22:00:00.000Z");
  for (std::string_view inside : {"2026-10-29T20:30:00.000Z", "2026-10-29T21:30:00.000Z",
                                  "2026-10-29T21:59:59.999Z"}) {
    EXPECT_EQ(time::cairo_date(at(inside)), ymd(2026, 10, 29)) << inside;
  }
  EXPECT_EQ(time::cairo_date(at("2026-10-29T22:00:00.000Z")), ymd(2026, 10, 30));
  // 20:30 UTC at +3 h and 21:30 UTC at +2 h are both 23:30. Local time alone cannot be turned back
  // into one instant here, so the offset has to be kept with it.
  auto first = time::to_cairo_naive(at("2026-10-29T20:30:00.000Z"));
  auto second = time::to_cairo_naive(at("2026-10-29T21:30:00.000Z"));
  EXPECT_EQ(first, second);  // the same wall-clock time, twice
}

TEST(CairoDates, DayStartIsTheEarliestInstantOfThatDate) {
  // Over two years: the instant before the start is the day before.
  for (Date d = ymd(2026, 1, 1); d != ymd(2028, 1, 1); d = Date{chr::sys_days{d} + chr::days{1}}) {
    // ASSERT stops at the first wrong day, so a general mistake does not report hundreds of them.
    auto start = time::cairo_day_start(d);
    ASSERT_EQ(time::cairo_date(start), d) << time::format_date(d);
    ASSERT_EQ(time::cairo_date(start - chr::milliseconds{1}),
              Date{chr::sys_days{d} - chr::days{1}})
        << time::format_date(d);
  }
}

TEST(CairoDates, CacheByHourAndUncachedOffsets) {
  time::CairoDateCache cache;
  EXPECT_EQ(time::utc_to_cairo_date(cache, "2026-01-31T22:05:00.000Z"), ymd(2026, 2, 1));
  // Same UTC hour as the line before, so it is answered from the cache and the size stays at 1.
  EXPECT_EQ(time::utc_to_cairo_date(cache, "2026-01-31T22:59:59.999Z"), ymd(2026, 2, 1));
  EXPECT_EQ(cache.size(), 1u);
  // 00:30 at +03:00 is 21:30 UTC, which is 23:30 in Cairo on the day before the written date. The
  // text is not in the stored form, so it adds no entry.
  EXPECT_EQ(time::utc_to_cairo_date(cache, "2026-02-01T00:30:00+03:00"), ymd(2026, 1, 31));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_FALSE(time::utc_to_cairo_date(cache, "not a time"));
  // A malformed text of the stored form leaves no entry that would hide a
  // valid instant of the same hour.
  EXPECT_FALSE(time::utc_to_cairo_date(cache, "2026-03-01T10:99:00.000Z"));
  EXPECT_EQ(time::utc_to_cairo_date(cache, "2026-03-01T10:15:00.000Z"), ymd(2026, 3, 1));
}

TEST(CalendarDates, FormatAndParse) {
  EXPECT_EQ(time::format_date(ymd(2027, 2, 5)), "2027-02-05");
  EXPECT_EQ(time::parse_date("2028-02-29"), ymd(2028, 2, 29));
  EXPECT_FALSE(time::parse_date("2027-02-29"));
  // The unpadded month is refused here; parse_ymd is the parser that takes such forms.
  EXPECT_FALSE(time::parse_date("2027-2-05"));
  EXPECT_FALSE(time::parse_date(""));
}

TEST(ExpiryDates, AcceptedForms) {
  struct Case {
    std::string_view typed;
    Date want;
  };
  // Two parts are read as month and year, so 12/27 is the end of December 2027 and not a 12th or
  // 27th day. 2/2028 falls in a leap year and ends on the 29th.
  const Case cases[] = {
      {"31/12/2027", ymd(2027, 12, 31)}, {"31-12-2027", ymd(2027, 12, 31)},
      {"31.12.2027", ymd(2027, 12, 31)}, {"٣١/١٢/٢٠٢٧", ymd(2027, 12, 31)},
      {"2027/12/31", ymd(2027, 12, 31)}, {"12/2027", ymd(2027, 12, 31)},
      {"12/27", ymd(2027, 12, 31)},      {"2027/12", ymd(2027, 12, 31)},
      {"2/2028", ymd(2028, 2, 29)},      {"1/1/2100", ymd(2100, 1, 1)},
      {"  31-12-27 ", ymd(2027, 12, 31)}, {"۳۱/۱۲/۲۰۲۷", ymd(2027, 12, 31)},
  };
  for (const auto& c : cases) {
    auto r = time::parse_expiry_date(c.typed);
    // The streamed message is evaluated only when the check fails, so error() is not read from a
    // result that holds a value.
    ASSERT_TRUE(r) << c.typed << ": " << r.error();
    // The outer check says the text was understood, this one that it named a date. The comparison
    // below dereferences both layers.
    ASSERT_TRUE(*r) << c.typed;
    EXPECT_EQ(**r, c.want) << c.typed;
  }
  // Blank input counts as understood and yields no date; the no-break space alone shows that the
  // trimming is Unicode-aware.
  for (std::string_view blank : {"", "   ", "\u00a0"}) {
    auto r = time::parse_expiry_date(blank);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
  }
}

TEST(ExpiryDates, RefusedForms) {
  // The rows vary the reason: a day or month that does not exist, a year of three or five digits,
  // blanks as separators, one part or four, an empty part, and a letter among the digits.
  for (std::string_view bad : {"31/2/2027", "13/2027", "1/1/202", "31/12/20277", "31 12 2027",
                               "31/12 2027", "2027", "1/2/3/2027", "31//2027", "0/2027",
                               "31/12/2a27"}) {
    auto r = time::parse_expiry_date(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), time::kExpiryMalformed) << bad;
  }
  // These are well formed, so they get the message about the range of years. The last row shows
  // that the check also covers year-first text.
  for (std::string_view year : {"31/12/1999", "12/2101", "2101/1"}) {
    auto r = time::parse_expiry_date(year);
    ASSERT_FALSE(r) << year;
    EXPECT_EQ(r.error(), time::kExpiryYearRange) << year;
  }
}

}  // namespace
}  // namespace tarvo
