// The Cheatsheet's example sheet: a title block and twelve sections of the calculation
// language, each under its header, with blank lines between them (which also end the blocks of
// sum and avg). Reset compares the editor's text with it character for character.

export const EXAMPLE = `# Welcome to Mirel
// Type a calculation on any line and its result shows on the right.
// Click a result to copy it. Edit anything and try it out.
// This cheatsheet is never saved, so nothing here can break.

# Numbers
1250 + 380
12 * 3.5
2 ^ 10
17 mod 5
10 plus 5 times 2
120 divided by 8
(4 + 6) × 3 ÷ 2

# Big numbers
1.5k
2.5M
3bn
4 thousand + 2 million

# Functions
sqrt 144
round(2.567)
floor 9.8
ceil 9.2
abs(-42)

# Variables
price = 1.2k
qty = 3
subtotal = price * qty
subtotal / 4

# Percentages
50 + 10%
200 - 25%
20% of 1.5k
15% off 80
10% on 1k
30 as % of 120
0.25 as %
price * 8%

# Data sizes
1.5 GB in MB
4 GiB in MB
700 MB + 1.2 GB
1 TB / 700 MB
5 GB + 10%
1 GB 200 MB
1 MB in KiB
1 MB in bits

# Time
1 hour 30 min in min
90 min in hours
3 weeks in days
2.5 hours * 4

# Length and mass
5 km in miles
5 m + 20 cm
6 feet in cm
6 ft 2 inches in cm
70 kg in lb
250 g * 4 in kg

# Dates
// Write dates as 2026-12-25, 25.12.2026, 25 dec or dec 25
today
tomorrow
today + 2 weeks
3 months ago
now + 90 min
2 hours from now
dec 31 - today
(dec 31 - today) in weeks
2 weeks from 25.12.2026
2027-01-31 + 1 month

# Labels and comments
Coffee: 4.5 * 20      // a label before ':' is ignored
Lunch: 12 * 20        // and so is everything after '//'

# Totals
// sum, total and avg take the lines above, back to the last header or blank line
// prev is the result of the line above
Rent: 1.2k
Food: 450
Fuel: 300
sum
Per week: prev / 4
avg

# Good to know
// Operator words: plus, minus, times, multiplied by, divided by, mod
// Convert with in, to, as or into:
2 hours to minutes
// m is metres, M is million, min is minutes, mo is months
// in always converts, so the unit inch is written inch or inches
// KB is 1000 bytes (1024 by a setting); KiB, MiB and GiB are always 1024
// A line that can't be calculated shows (!) instead of a result;
// point at the (!) to see why:
5 GB + 3 km
// Number format, decimals and date style: Settings › Calculation
`;
