// The value readers of the skin markup's attribute texts.
#pragma once

// Value readers of the markup.
bool IsEmptyValue(const wchar_t* value);
// Decimal integer the way the C library reads one (leading blanks, sign, digits); 0 without digits.
int ReadDvlInteger(const wchar_t* value);
// Decimal number with a point as separator; 0.0 for text that is no number.
double ReadDvlNumber(const wchar_t* value);
double ClampDouble(double d, double lo, double hi);
// A font height: the number truncated, kept within 1..100, converted from 96 DPI to the screen's.
int ReadDvlFontHeight(const wchar_t* value);
