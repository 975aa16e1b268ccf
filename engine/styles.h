#pragma once

// The user's number and date styles, shared by the lexer, formatting and the settings.

// en: "1,234.5"; ro: "1.234,5"; space: "1 234,5" (narrow no-break space groups).
enum class NumberFormat { En, Ro, Space };

// long: "Tue, 1 Dec 2026"; numeric: "01.12.2026"; iso: "2026-12-01".
enum class DateFormat { Long, Numeric, Iso };
