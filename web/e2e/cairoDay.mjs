// The shop's calendar for the runs: today is the Cairo date, as the program
// and the page take it, whatever the machine's zone or the UTC date says.
// Days are "YYYY-MM-DD" texts; the arithmetic is on the plain calendar, so
// a summer-time change never moves a day.
const cairo = new Intl.DateTimeFormat('en-CA', { timeZone: 'Africa/Cairo', year: 'numeric', month: '2-digit', day: '2-digit' });

export function cairoToday(now = new Date()) {
  return cairo.format(now);
}

// Noon UTC of the day: the same calendar day in Cairo (UTC+2 or +3).
function plain(day) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!m) throw new Error(`not a day: ${day}`);
  return new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12));
}

export function addDays(day, n) {
  const d = plain(day);
  d.setUTCDate(d.getUTCDate() + n);
  return cairo.format(d);
}

// 0 is Sunday, 5 Friday (the shop's default rest day).
export function weekday(day) {
  return plain(day).getUTCDay();
}

// The day as the forms take it typed: DD/MM/YYYY.
export function typedDay(day) {
  const [y, m, d] = day.split('-');
  return `${d}/${m}/${y}`;
}
